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

}  // namespace
}  // namespace jsonschema
