/*
 * Checks form_urlencode against a table of name/value lists and their expected output. Pairs are
 * joined by '&' and '='. Spaces become '+'. Punctuation outside "*-._" is percent-encoded. UTF-8
 * is encoded byte by byte, and an ill-formed byte comes out as the encoded replacement character.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "weburl/url.h"

namespace weburl {
namespace {

TEST(FormUrlencode, EncodesPairs) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"server", "[::1]"}}, "server=%5B%3A%3A1%5D"},
      {{{"server", "example.com"}}, "server=example.com"},
      {{{"a b", "c+d"}, {"", ""}, {"e", "f&g=h"}}, "a+b=c%2Bd&=&e=f%26g%3Dh"},
      {{{"keep", "*-._azAZ09"}}, "keep=*-._azAZ09"},
      {{{"all", "!'()~/:;@$,%#?"}}, "all=%21%27%28%29%7E%2F%3A%3B%40%24%2C%25%23%3F"},
      {{{"\xC3\xA9", "\xE2\x82\xAC"}}, "%C3%A9=%E2%82%AC"},
      {{{"bad", "\xFF"}}, "bad=%EF%BF%BD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form_urlencode(c.pairs), c.expected);
  }
}

}  // namespace
}  // namespace weburl
