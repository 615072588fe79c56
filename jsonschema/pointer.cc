/*
 * Handles JSON Pointer tokens: parse_pointer splits a pointer and undoes the "~0" and "~1"
 * escapes, and escape_pointer_token applies them again. parse_array_index then judges one token
 * that has already been unescaped.
 */
#include "jsonschema/pointer.h"

#include "absl/strings/str_split.h"

namespace jsonschema {

std::optional<std::vector<std::string>> parse_pointer(std::string_view pointer) {
  std::vector<std::string> tokens;
  // The empty pointer names the whole document, so it yields zero tokens rather than failing.
  if (pointer.empty()) {
    return tokens;
  }
  if (pointer[0] != '/') {
    return std::nullopt;
  }
  pointer.remove_prefix(1);
  // Escapes are undone only after splitting, so a "~1" inside a token can never act as a
  // separator.
  for (absl::string_view raw :
       absl::StrSplit(absl::string_view(pointer.data(), pointer.size()), '/')) {
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token.push_back(raw[i]);
      } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        // ++i consumes the digit, so "~01" yields "~1" and never "/".
        token.push_back(raw[++i] == '0' ? '~' : '/');
      } else {
        return std::nullopt;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::string escape_pointer_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::size_t> parse_array_index(std::string_view token) {
  // At most eighteen digits keeps the value below 10^18, so a 19-digit token such as
  // "1000000000000000000" is refused before any arithmetic.
  if (token.empty() || (token.size() > 1 && token[0] == '0') || token.size() > 18) {
    return std::nullopt;
  }
  std::size_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace jsonschema
