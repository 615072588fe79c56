/*
 * Splits one line of presentation text into items and resolves their escapes. tokenize checks
 * every escape as it scans, so unescape and resolved assume well-formed escapes and check nothing
 * themselves. Each Token only views the caller's text, so that text must outlive the Tokens built
 * from it.
 */
#include "dnstext/tokenizer.h"

#include "dnstext/error.h"
#include "dnstext/internal/chars.h"

namespace dnstext {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Checks the escape that starts at text[i] (a backslash) and gives its length.
size_t escape_length(std::string_view text, size_t i) {
  // Any non-digit after the backslash makes a 2-character escape. A digit starts \DDD, which needs
  // three digits and a value of at most 255: \065 is 4 characters long, while \256 throws.
  if (i + 1 >= text.size()) throw ParseError("backslash at the end of the text");
  if (!is_digit(text[i + 1])) return 2;
  if (i + 3 >= text.size() || !is_digit(text[i + 2]) || !is_digit(text[i + 3])) {
    throw ParseError("a backslash followed by a digit needs three digits");
  }
  int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
  if (value > 255) throw ParseError("escaped byte value over 255");
  return 4;
}

}  // namespace

Tokens tokenize(std::string_view text) {
  Tokens out;
  int depth = 0;
  // glued is set only when an item ends, and blanks and parentheses clear it. So "a(b)c" gives
  // three unglued items, while "a""b" in quotes gives two glued ones.
  bool glued = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (is_blank(c)) {
      glued = false;
      ++i;
    } else if (c == '(') {
      ++depth;
      glued = false;
      ++i;
    } else if (c == ')') {
      if (--depth < 0) throw ParseError("unbalanced parenthesis");
      glued = false;
      ++i;
    } else if (c == ';') {
      // Everything after the first unquoted ";" is the comment, so a parenthesis inside it is not
      // counted toward depth.
      out.comment = text.substr(i + 1);
      break;
    } else if (c == '"') {
      size_t start = ++i;
      bool escaped = false;
      while (i < text.size() && text[i] != '"') {
        // Skipping the whole escape keeps an escaped quote from closing the string.
        if (text[i] == '\\') {
          i += escape_length(text, i);
          escaped = true;
        } else {
          ++i;
        }
      }
      if (i >= text.size()) throw ParseError("unterminated quoted string");
      out.items.push_back({text.substr(start, i - start), true, glued, escaped});
      ++i;
      glued = true;
    } else {
      size_t start = i;
      bool escaped = false;
      while (i < text.size()) {
        char d = text[i];
        if (is_blank(d) || d == '(' || d == ')' || d == ';' || d == '"') break;
        if (d == '\\') {
          i += escape_length(text, i);
          escaped = true;
        } else {
          ++i;
        }
      }
      out.items.push_back({text.substr(start, i - start), false, glued, escaped});
      glued = true;
    }
  }
  if (depth != 0) throw ParseError("unbalanced parenthesis");
  return out;
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Digits are read as \DDD only when three characters follow the backslash. A backslash that
    // ends the text is kept as itself.
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out.push_back(raw[i]);
    } else if (is_digit(raw[i + 1]) && i + 3 < raw.size()) {
      out.push_back(static_cast<char>((raw[i + 1] - '0') * 100 + (raw[i + 2] - '0') * 10 +
                                      (raw[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(raw[++i]);
    }
  }
  return out;
}

std::string_view resolved(const Token& token, std::string& scratch) {
  if (!token.escaped) return token.raw;
  scratch = unescape(token.raw);
  return scratch;
}

}  // namespace dnstext
