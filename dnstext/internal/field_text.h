#ifndef DNSTEXT_INTERNAL_FIELD_TEXT_H_
#define DNSTEXT_INTERNAL_FIELD_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dnstext/tokenizer.h"

namespace dnstext {

// Text of the field kinds shared by several record types. Readers throw
// ParseError naming `what` (the field) on text that does not fit.

// The resolved text of an item that may not be a quoted string.
std::string_view bare_text(const Token& token, std::string& scratch, std::string_view what);

// The text of a name item as written, escapes unresolved; never quoted.
std::string_view name_text(const Token& token);

// Decimal digits (leading zeros allowed) with a value up to `max`.
std::uint32_t parse_number(std::string_view text, std::uint32_t max, std::string_view what);
std::uint32_t read_number(const Token& token, std::uint32_t max, std::string_view what);

// A time in seconds: decimal digits, or digit groups each followed by a unit
// w, d, h, m or s (either case); at most 4294967295.
std::uint32_t parse_seconds(std::string_view text, std::string_view what);

// A DNSSEC algorithm: a number up to 255 or its mnemonic.
std::uint8_t read_algorithm(const Token& token);
// The DNSSEC mnemonic of `code`, or its number.
std::string algorithm_text(std::uint8_t code);

// An RRSIG time: 14 digits YYYYMMDDHHmmSS in UTC, or decimal seconds since
// 1970; within 32 bits. time_text() gives the 14 digits.
std::uint32_t parse_time(std::string_view text);
std::string time_text(std::uint32_t value);

// A character-string item (quoted or not), escapes resolved, at most 255 bytes.
std::string read_character_string(const Token& token, std::string_view what);
// Appends `bytes` as written inside double quotes: '"' and '\' escaped,
// 0x20..0x7E as they are, other bytes as \DDD.
void append_escaped(std::string_view bytes, std::string& out);
std::string quoted(std::string_view bytes);

// Dotted-quad and RFC 4291 text forms; false when the text is not one.
bool parse_ipv4(std::string_view text, std::array<std::uint8_t, 4>& out);
bool parse_ipv6(std::string_view text, std::array<std::uint8_t, 16>& out);
std::string ipv4_text(const std::uint8_t* bytes);
std::string ipv6_text(const std::uint8_t* bytes);

// Appends `text` to `out` cut into groups of `width` characters, each one item.
template <typename Items>
void append_groups(const std::string& text, size_t width, Items& out) {
  for (size_t i = 0; i < text.size(); i += width) out.push_back(text.substr(i, width));
}

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_FIELD_TEXT_H_
