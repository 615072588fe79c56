// The command-channel frame codec: tables, lists and binary values in their
// length-prefixed encoding, HMAC-MD5 signing under the channel secret, and
// AES-256-CBC encryption with optional raw DEFLATE. Safe to call from any
// number of threads at once, each with DEFLATE streams of its own.
#ifndef VEVEZ_WIRE_H_
#define VEVEZ_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vevez/deflate.h"
#include "vevez/value.h"

namespace vevez {

inline constexpr std::uint32_t CC_VERSION = 1;
inline constexpr std::uint8_t CC_VTYPE_BINARYDATA = 0x01;
inline constexpr std::uint8_t CC_VTYPE_TABLE = 0x02;
inline constexpr std::uint8_t CC_VTYPE_LIST = 0x03;
inline constexpr std::size_t CC_AES256_BLOCKSIZE = 16;
// The 21 bytes every signed message's table starts with: the `_auth` table
// header and the header of its 22-byte `hmd5` entry.
inline constexpr std::string_view CC_AUTH_FIXED{
    "\x05_auth\x02\x00\x00\x00\x20\x04hmd5\x01\x00\x00\x00\x16", 21};
inline constexpr std::size_t CC_SIGNATURE_SIZE = 22;
// The largest frame length (the bytes after the length field) a reader takes.
inline constexpr std::size_t MAX_WIRE_SIZE = 4 * 1024 * 1024;

// Decoder hardening. Tables and lists nested deeper than MAX_NESTING_DEPTH
// below the top-level table fail with BadForm "nesting too deep". An
// `_aes256z` message announcing an inner length above MAX_INFLATED_SIZE fails
// with BadForm "inner message too big" before anything is inflated. A table
// (the outer one, or the inner one of an encrypted message) holding more than
// MAX_DECODED_VALUES values at any depth fails with BadForm "too many
// values": an empty list costs 5 bytes on the wire but tens in memory, so a
// small compressed frame could otherwise fill hundreds of MB. A frame of
// MAX_WIRE_SIZE holds fewer than MAX_WIRE_SIZE / 5 values, so any message
// that could travel uncompressed also decodes compressed, and long results
// come in many frames.
inline constexpr int MAX_NESTING_DEPTH = 64;
inline constexpr std::uint32_t MAX_INFLATED_SIZE = 4 * MAX_WIRE_SIZE;
inline constexpr std::size_t MAX_DECODED_VALUES = 1024 * 1024;

// Encodes `message` into a complete frame (length, version, table). Removes
// any `_auth` entry and takes `_comp` out of `_ctrl` (compression is wanted
// when it held a non-empty value). Encrypts when `_ctrl` holds `_enc`
// (NeedSecret without a secret) and signs whenever a secret is given, even an
// empty one. A key longer than 255 bytes throws std::length_error.
// Compresses with `deflater` when given (a connection's stream), else with a
// stream of its own.
std::string to_wire(Table& message, std::optional<std::string_view> secret,
                    Deflater* deflater = nullptr);

// The length of `table`'s encoded entries, before signing, encryption and
// framing; a measure of what a queued message will cost to send.
std::size_t encoded_size(const Table& table);

// Decodes a frame body (everything after the length field, version
// included), verifies its signature and decrypts it. Returns the message, for
// an encrypted one its inner table with `_enc` set to "1" in `_ctrl`; `_enc`
// is removed from a plain message. Binary values inside `_data` that are
// valid UTF-8 come back flagged as text. Protocol failures are CCException
// kinds; a key that is not UTF-8, an encrypted entry without a cipher block
// and DEFLATE data that does not inflate throw std::invalid_argument.
// Inflates with `inflater` when given, else with a stream of its own.
Table from_wire(std::string_view body, std::optional<std::string_view> secret,
                Inflater* inflater = nullptr);

}  // namespace vevez

#endif  // VEVEZ_WIRE_H_
