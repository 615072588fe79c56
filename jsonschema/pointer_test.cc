/*
 * Runs table-driven checks. parse_pointer must keep empty tokens and refuse malformed escapes, and
 * parse_array_index must accept only plain decimal with no leading zero and at most eighteen
 * digits.
 */
#include "jsonschema/pointer.h"

#include <gtest/gtest.h>

namespace jsonschema {
namespace {

TEST(PointerTest, ParsesEveryTokenEmptyOnesIncluded) {
  using Tokens = std::vector<std::string>;
  struct Case {
    const char* pointer;
    std::optional<Tokens> tokens;
  };
  // "/a~1b~0c/~01" shows that escapes are read left to right: "~01" is "~" followed by "1", not
  // "/".
  const Case cases[] = {
      {"", Tokens{}},
      {"/", Tokens{""}},
      {"/$defs/a", Tokens{"$defs", "a"}},
      {"/a//b/", Tokens{"a", "", "b", ""}},
      {"/a~1b~0c/~01", Tokens{"a/b~c", "~1"}},
      {"a/b", std::nullopt},
      {"/a~", std::nullopt},
      {"/a/~2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pointer(c.pointer), c.tokens) << c.pointer;
}

// An array index is written in decimal without a leading zero, so "01"
// names no element at all rather than the element 1.
TEST(PointerTest, ArrayIndexIsDecimalWithoutLeadingZero) {
  struct Case {
    const char* token;
    std::optional<std::size_t> index;
  };
  // The eighteen-digit maximum passes, while its nineteen-digit successor fails on length alone;
  // signs, a lone "-" and trailing letters fail the digit test.
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"10", 10},
      {"999999999999999999", 999999999999999999u},
      {"01", std::nullopt},
      {"00", std::nullopt},
      {"007", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1a", std::nullopt},
      {"-", std::nullopt},
      {"1000000000000000000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_array_index(c.token), c.index) << c.token;
}

}  // namespace
}  // namespace jsonschema
