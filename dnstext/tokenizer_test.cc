/*
 * Tests tokenize and unescape from tables of cases. describe turns Tokens into a compact string,
 * so each case states its items, quoting, gluing and comment on one line.
 */
#include "dnstext/tokenizer.h"

#include <gtest/gtest.h>

#include "dnstext/error.h"

namespace dnstext {
namespace {

// Items written as raw text, quoted ones between <>, glued ones after "+".
std::string describe(const Tokens& tokens) {
  // Gluing shows as "+" in place of the blank, and the first item never carries a marker, so
  // "<a>+<b>" means two glued quoted items.
  std::string out;
  for (const Token& t : tokens.items) {
    if (!out.empty()) out += t.glued ? "+" : " ";
    if (t.quoted) out += '<';
    out += t.raw;
    if (t.quoted) out += '>';
  }
  if (tokens.comment) {
    out += " ;";
    out += *tokens.comment;
  }
  return out;
}

TEST(TokenizerTest, SplitsItems) {
  struct {
    const char* text;
    const char* items;
  } cases[] = {
      {"a b\tc", "a b c"},
      {"  lead  trail  ", "lead trail"},
      {"\"two words\" x", "<two words> x"},
      {"( a\tb ) c", "a b c"},
      {"a(b)c", "a b c"},
      {"alpn=\"h2,h3\" port=1", "alpn=+<h2,h3> port=1"},
      {"\"a\"\"b\"", "<a>+<b>"},
      {"a\\ b c", "a\\ b c"},
      {"\"q\\\"uote\"", "<q\\\"uote>"},
      {"a ; the rest \"x\"", "a ; the rest \"x\""},
      {"a;", "a ;"},
      {"\"a;b\" c", "<a;b> c"},
      {"a\\;b", "a\\;b"},
      {"\\065\\255", "\\065\\255"},
      {"", ""},
      {"\"\"", "<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(tokenize(c.text)), c.items) << c.text;
}

TEST(TokenizerTest, RejectsMalformedText) {
  // Each text breaks one rule: an unterminated quote, a trailing backslash, a short or too large
  // \DDD, unbalanced parentheses, or a \DDD cut short by the closing quote.
  for (const char* text : {"\"open", "a \\", "\\25x", "\\2", "\\256", "( a", "a )", "\"\\1\""}) {
    EXPECT_THROW(tokenize(text), ParseError) << text;
  }
}

TEST(TokenizerTest, ResolvesEscapes) {
  struct {
    const char* raw;
    std::string bytes;
  } cases[] = {
      {"plain", "plain"},
      {"a\\\"b", "a\"b"},
      {"\\\\", "\\"},
      {"\\065\\066", "AB"},
      {"\\000x", std::string("\0x", 2)},
      {"\\255", "\xff"},
      {"\\.\\ ", ". "},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.raw), c.bytes) << c.raw;
}

}  // namespace
}  // namespace dnstext
