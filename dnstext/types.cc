/*
 * Matches record type and class texts against their mnemonics and their "TYPE" or "CLASS" numbers,
 * and turns type codes back into text. fold() and folded_equal() give the comparison every lookup
 * uses, with letter case ignored and "_" equal to "-". numbered() reads the prefixed decimal
 * forms: resolve_type falls back to it after scanning TYPE_NAMES, and both class checks accept it
 * beside their mnemonics. type_text depends on TYPE_NAMES staying in ascending code order.
 */
#include "dnstext/types.h"

#include <algorithm>

namespace dnstext {
namespace {

// Upper-cases ASCII letters and maps "_" to "-", so "nsap_ptr" folds to "NSAP-PTR".
char fold(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c == '_' ? '-' : c;
}

// Only `text` is folded, so `upper` must already be upper case and use "-" rather than "_", or it
// never matches.
bool folded_equal(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (fold(text[i]) != upper[i]) return false;
  }
  return true;
}

// "<prefix><digits>" with a value up to 65535.
std::optional<std::uint16_t> numbered(std::string_view text, std::string_view prefix) {
  // At least one character must follow the prefix, so "TYPE" alone gives nullopt.
  if (text.size() <= prefix.size() || !folded_equal(text.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the 32-bit value from overflowing: "TYPE65536" fails at its
    // last digit. Leading zeros pass, so "TYPE015" gives 15.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::uint16_t> resolve_type(std::string_view text) {
  for (const TypeName& t : TYPE_NAMES) {
    if (folded_equal(text, t.mnemonic)) return t.code;
  }
  return numbered(text, "TYPE");
}

std::string type_text(std::uint16_t code) {
  // Binary search by code, which is correct only while TYPE_NAMES is sorted by code.
  auto it = std::lower_bound(TYPE_NAMES.begin(), TYPE_NAMES.end(), code,
                             [](const TypeName& t, std::uint16_t c) { return t.code < c; });
  if (it != TYPE_NAMES.end() && it->code == code) return std::string(it->mnemonic);
  return "TYPE" + std::to_string(code);
}

bool is_class_in(std::string_view text) {
  if (folded_equal(text, "IN")) return true;
  auto code = numbered(text, "CLASS");
  // Any spelling that reads as 1 counts, so "class01" names IN.
  return code && *code == 1;
}

bool is_class_text(std::string_view text) {
  for (std::string_view name : {"IN", "CH", "HS", "NONE", "ANY"}) {
    if (folded_equal(text, name)) return true;
  }
  return numbered(text, "CLASS").has_value();
}

}  // namespace dnstext
