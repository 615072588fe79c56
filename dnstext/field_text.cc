/*
 * Turns single presentation tokens into field values and field values back into text: bounded
 * decimal numbers, time values with unit suffixes, DNSSEC algorithm mnemonics, character-strings
 * with escapes, and IPv4 and IPv6 addresses. Readers take a Token and throw ParseError with a
 * message built from the caller's `what` label. Fields that may not be quoted go through bare_text
 * first, which rejects quoted tokens before any other check. The printers produce text that the
 * matching readers here accept back, such as a code that algorithm_text prints and read_algorithm
 * reads.
 */
#include "dnstext/internal/field_text.h"

#include <arpa/inet.h>

#include <cstdint>

#include "absl/strings/str_join.h"
#include "dnstext/error.h"
#include "dnstext/internal/chars.h"

namespace dnstext {
namespace {

// Both lookup directions scan the same rows and take the first match.
struct Mnemonic {
  std::string_view name;
  std::uint8_t code;
};

constexpr Mnemonic ALGORITHMS[] = {
    {"RSAMD5", 1},
    {"DH", 2},
    {"DSA", 3},
    {"ECC", 4},
    {"RSASHA1", 5},
    {"DSANSEC3SHA1", 6},
    {"RSASHA1NSEC3SHA1", 7},
    {"RSASHA256", 8},
    {"RSASHA512", 10},
    {"ECCGOST", 12},
    {"ECDSAP256SHA256", 13},
    {"ECDSAP384SHA384", 14},
    {"ED25519", 15},
    {"ED448", 16},
    {"INDIRECT", 252},
    {"PRIVATEDNS", 253},
    {"PRIVATEOID", 254},
};

// Compares case-insensitively against a pattern that is already upper case; only ASCII a-z are
// folded, so "ed25519" matches "ED25519".
bool equal_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Seconds per unit letter in either case; 0 marks a character that is not a unit, which
// parse_seconds treats as an error.
std::uint32_t unit_seconds(char c) {
  switch (c) {
    case 'w':
    case 'W':
      return 604800;
    case 'd':
    case 'D':
      return 86400;
    case 'h':
    case 'H':
      return 3600;
    case 'm':
    case 'M':
      return 60;
    case 's':
    case 'S':
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// The returned view may point into scratch, so scratch must outlive every use of it.
std::string_view bare_text(const Token& token, std::string& scratch, std::string_view what) {
  if (token.quoted) throw ParseError(std::string(what) + " may not be a quoted string");
  return resolved(token, scratch);
}

// The raw text is returned unresolved, escapes included, for the name code to handle.
std::string_view name_text(const Token& token) {
  if (token.quoted) throw ParseError("a name may not be a quoted string");
  return token.raw;
}

// Decimal digits only, with no sign. The range check runs after every digit, so the 64-bit
// accumulator cannot overflow on long input; with max 255 the text "256" fails at its third digit.
std::uint32_t parse_number(std::string_view text, std::uint32_t max, std::string_view what) {
  if (text.empty()) throw ParseError("empty " + std::string(what));
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c))
      throw ParseError(std::string(what) + " is not a number: '" + std::string(text) + "'");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max)
      throw ParseError(std::string(what) + " out of range: '" + std::string(text) + "'");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t read_number(const Token& token, std::uint32_t max, std::string_view what) {
  std::string scratch;
  return parse_number(bare_text(token, scratch, what), max, what);
}

// Text ending in a digit is a plain count of seconds. Otherwise it is groups of digits, each
// closed by a unit: "1h30m" gives 3600 + 30*60 = 5400. A unit with no digits before it or an
// unknown letter is an error, and "1h30" ends in a digit, so parse_number rejects it.
std::uint32_t parse_seconds(std::string_view text, std::string_view what) {
  if (text.empty()) throw ParseError("empty " + std::string(what));
  if (is_digit(text.back())) return parse_number(text, UINT32_MAX, what);
  std::uint64_t total = 0;
  std::uint64_t group = 0;
  bool digits = false;
  for (char c : text) {
    if (is_digit(c)) {
      group = group * 10 + static_cast<std::uint64_t>(c - '0');
      digits = true;
      // Breaking early leaves group above the limit, so the check after the loop reports the range
      // error.
      if (group > UINT32_MAX) break;
      continue;
    }
    std::uint32_t unit = unit_seconds(c);
    if (unit == 0 || !digits) {
      throw ParseError(std::string(what) + " is not a time value: '" + std::string(text) + "'");
    }
    total += group * unit;
    if (total > UINT32_MAX) break;
    group = 0;
    digits = false;
  }
  // Either sum passing 2^32-1 ends up here; 7101w fits, but 7102w gives 7102*604800 = 4295289600
  // and fails.
  if (group > UINT32_MAX || total > UINT32_MAX) {
    throw ParseError(std::string(what) + " out of range: '" + std::string(text) + "'");
  }
  return static_cast<std::uint32_t>(total);
}

// Mnemonics are tried first, case-insensitively; any other text must be a decimal code from 0 to
// 255.
std::uint8_t read_algorithm(const Token& token) {
  std::string scratch;
  std::string_view text = bare_text(token, scratch, "algorithm");
  for (const Mnemonic& m : ALGORITHMS) {
    if (equal_upper(text, m.name)) return m.code;
  }
  return static_cast<std::uint8_t>(parse_number(text, 255, "algorithm"));
}

// Codes without a mnemonic print as decimal, which read_algorithm accepts back.
std::string algorithm_text(std::uint8_t code) {
  for (const Mnemonic& m : ALGORITHMS) {
    if (m.code == code) return std::string(m.name);
  }
  return std::to_string(code);
}

// The limit is checked on the unescaped bytes, which matches the single length byte that callers
// write in front of them.
std::string read_character_string(const Token& token, std::string_view what) {
  std::string bytes = unescape(token.raw);
  if (bytes.size() > 255) throw ParseError(std::string(what) + " longer than 255 bytes");
  return bytes;
}

// A quote or backslash gets a backslash in front, other printable ASCII passes through, and every
// other byte becomes a three-digit decimal escape: byte 7 gives \007 and byte 200 gives \200.
void append_escaped(std::string_view bytes, std::string& out) {
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c <= 0x7e) {
      out.push_back(ch);
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + c / 100));
      out.push_back(static_cast<char>('0' + c / 10 % 10));
      out.push_back(static_cast<char>('0' + c % 10));
    }
  }
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  append_escaped(bytes, out);
  out.push_back('"');
  return out;
}

// A strict dotted quad: exactly four parts of one to three digits, no leading zero ("01" fails),
// each at most 255, and nothing after the fourth part.
bool parse_ipv4(std::string_view text, std::array<std::uint8_t, 4>& out) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    unsigned value = 0;
    // Stopping at three digits makes a longer run such as "1234" fail on the following separator
    // or end-of-text check.
    while (i < text.size() && is_digit(text[i]) && i - start < 3)
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return false;
    out[static_cast<size_t>(part)] = static_cast<std::uint8_t>(value);
  }
  return i == text.size();
}

// inet_pton needs a NUL-terminated string, so the text is copied into a bounded buffer. Text of 64
// or more characters, or text with an embedded NUL, is rejected before the copy.
bool parse_ipv6(std::string_view text, std::array<std::uint8_t, 16>& out) {
  char buffer[64];
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return inet_pton(AF_INET6, buffer, out.data()) == 1;
}

std::string ipv4_text(const std::uint8_t* bytes) { return absl::StrJoin(bytes, bytes + 4, "."); }

// inet_ntop writes its own canonical form, which can differ from the text the address was first
// written in.
std::string ipv6_text(const std::uint8_t* bytes) {
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, bytes, buffer, sizeof buffer);
  return buffer;
}

}  // namespace dnstext
