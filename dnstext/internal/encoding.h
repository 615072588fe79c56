#ifndef DNSTEXT_INTERNAL_ENCODING_H_
#define DNSTEXT_INTERNAL_ENCODING_H_

#include <string>
#include <string_view>

namespace dnstext {

// Binary-to-text encodings of RFC 4648. Decoders append to `out` and give
// false on any character outside the alphabet or a malformed length/padding.

void append_base64(std::string_view data, std::string& out);
bool decode_base64(std::string_view text, std::string& out);

// Lower-case hexadecimal; decoding accepts either case.
void append_hex(std::string_view data, std::string& out);
bool decode_hex(std::string_view text, std::string& out);

// Base32 with the extended hexadecimal alphabet, lower case, without padding;
// decoding accepts either case.
void append_base32hex(std::string_view data, std::string& out);
bool decode_base32hex(std::string_view text, std::string& out);

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_ENCODING_H_
