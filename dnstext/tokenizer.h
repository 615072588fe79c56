// The items of a presentation-format text: quoting, escapes, grouping
// parentheses and the comment, before any type gives them meaning.
#ifndef DNSTEXT_TOKENIZER_H_
#define DNSTEXT_TOKENIZER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dnstext {

// One item of presentation format. `raw` views the caller's text: the item as
// written, escapes unresolved, without the surrounding quotes of a quoted item.
struct Token {
  std::string_view raw;
  bool quoted = false;
  bool glued = false;    // no blank between this item and the one before it
  bool escaped = false;  // `raw` holds at least one backslash escape
};

struct Tokens {
  std::vector<Token> items;
  // The text after an unquoted ";" up to the end, when there is one.
  std::optional<std::string_view> comment;
};

// Splits `text` into items: blanks and tabs separate them, a double-quoted
// string is one item, parentheses group and are dropped, ";" starts a comment.
// Checks every escape (`\X`, `\DDD` at most 255). Throws ParseError.
Tokens tokenize(std::string_view text);

// The bytes of an item with `\X` and `\DDD` escapes resolved. The escapes must
// be well formed, as tokenize() guarantees.
std::string unescape(std::string_view raw);

// Resolved text of a token; a view of `raw` itself when it holds no escape,
// otherwise of `scratch`.
std::string_view resolved(const Token& token, std::string& scratch);

}  // namespace dnstext

#endif  // DNSTEXT_TOKENIZER_H_
