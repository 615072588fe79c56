/*
 * Converts bytes to and from three text forms: base64 with '=' padding, lowercase hex, and
 * unpadded base32 in the extended-hex alphabet. Encoders append to the caller's string. Decoders
 * also append, and return false on a bad length or character, possibly after part of the output
 * has been appended. The reverse lookup tables are built at compile time from the same alphabet
 * strings the encoders use.
 */
#include "dnstext/internal/encoding.h"

#include <array>
#include <cstdint>

namespace dnstext {
namespace {

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HEX[] = "0123456789abcdef";
constexpr char BASE32HEX[] = "0123456789abcdefghijklmnopqrstuv";

// Maps a character to its value in `alphabet` (case-insensitive when asked), -1 if none.
constexpr std::array<int8_t, 256> reverse(const char* alphabet, int size, bool fold_case) {
  // Every other character maps to -1, so the decoders reject it. With fold_case, uppercase letters
  // map to the same values, so hex and base32hex accept both cases while base64 stays
  // case-sensitive.
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(alphabet[i]);
    table[c] = static_cast<int8_t>(i);
    if (fold_case && c >= 'a' && c <= 'z') table[c - 'a' + 'A'] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr auto BASE64_VALUES = reverse(BASE64, 64, false);
constexpr auto HEX_VALUES = reverse(HEX, 16, true);
constexpr auto BASE32HEX_VALUES = reverse(BASE32HEX, 32, true);

int value_of(const std::array<int8_t, 256>& table, char c) {
  return table[static_cast<unsigned char>(c)];
}

}  // namespace

void append_base64(std::string_view data, std::string& out) {
  // Reserves four characters for every three bytes, rounded up.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(BASE64[v >> 18]);
    out.push_back(BASE64[(v >> 12) & 63]);
    out.push_back(BASE64[(v >> 6) & 63]);
    out.push_back(BASE64[v & 63]);
  }
  // A tail of one byte gives two characters and "==", and a tail of two bytes gives three and "=":
  // "M" encodes as "TQ==".
  size_t rest = data.size() - i;
  if (rest == 0) return;
  uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
  if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
  out.push_back(BASE64[v >> 18]);
  out.push_back(BASE64[(v >> 12) & 63]);
  out.push_back(rest == 2 ? BASE64[(v >> 6) & 63] : '=');
  out.push_back('=');
}

bool decode_base64(std::string_view text, std::string& out) {
  // Only whole groups of four are accepted, and empty text decodes to nothing.
  if (text.size() % 4 != 0) return false;
  size_t pad = 0;
  // Padding is looked for only at the very end, and padded positions count as zero. An '='
  // anywhere else is not in the table and fails.
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  out.reserve(out.size() + text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (last && k >= 4 - pad) {
        d = 0;
      } else {
        d = value_of(BASE64_VALUES, text[i + k]);
        if (d < 0) return false;
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    // The last group drops one output byte per '=', so "TQ==" yields just 'M'.
    if (!last || pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (!last || pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return true;
}

void append_hex(std::string_view data, std::string& out) {
  out.reserve(out.size() + data.size() * 2);
  for (char c : data) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
}

bool decode_hex(std::string_view text, std::string& out) {
  // An odd length cannot make whole bytes and is rejected before any output.
  if (text.size() % 2 != 0) return false;
  out.reserve(out.size() + text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = value_of(HEX_VALUES, text[i]);
    int lo = value_of(HEX_VALUES, text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

void append_base32hex(std::string_view data, std::string& out) {
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : data) {
    // At most 12 bits are ever pending, so older bits shifting past the top of the 32-bit buffer
    // never matter.
    buffer = buffer << 8 | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      out.push_back(BASE32HEX[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The remaining bits are padded with zeros on the right, and no padding characters are added.
  // One byte 0xff gives "v" from its first five bits, then (0xff << 2) & 31 = 28, which is "s".
  if (bits > 0) out.push_back(BASE32HEX[(buffer << (5 - bits)) & 31]);
}

bool decode_base32hex(std::string_view text, std::string& out) {
  // Lengths that cannot come from whole bytes: 1, 3 and 6 characters mod 8.
  size_t tail = text.size() % 8;
  if (tail == 1 || tail == 3 || tail == 6) return false;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int d = value_of(BASE32HEX_VALUES, c);
    if (d < 0) return false;
    buffer = buffer << 5 | static_cast<uint32_t>(d);
    bits += 5;
    // A byte is emitted as soon as eight bits have gathered, leaving fewer than eight pending.
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  // The left-over bits must be zero padding.
  return (buffer & ((1u << bits) - 1)) == 0;
}

}  // namespace dnstext
