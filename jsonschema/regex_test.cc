#include "jsonschema/regex.h"

#include <gtest/gtest.h>

#include "jsonschema/json.h"

namespace jsonschema {
namespace {

TEST(RegexTest, FollowsEcmaScriptMeanings) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"^\\p{Letter}+$", "\xcf\x80x", true},  // "πx"
      {"^\\p{Letter}+$", "12", false},
      {"^\\P{Lowercase_Letter}$", "A", true},
      {"^\\p{digit}+$", "42", true},
      {"^\\p{Script=Greek}$", "\xcf\x80", true},
      {"^\\s$", "\xe2\x80\xa8", true},  // LINE SEPARATOR is white space in ECMA-262
      {"^[\\s]$", "\xc2\xa0", true},    // so is NO-BREAK SPACE, also inside a class
      {"^\\S$", "\xc2\xa0", false},
      {"^\\S$", "x", true},
      {"^\\cJ$", "\n", true},
      {"^\\d$", "\xd9\xa1", false},  // \d is ASCII only
      {"a\\\\s", "a\\s", true},      // an escaped backslash is no class escape
      {"es", "xxesxx", true},        // patterns are not anchored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(re2::RE2::PartialMatch(c.text, *compile_pattern(c.pattern)), c.matches);
  }
}

TEST(RegexTest, RefusesWhatRe2CannotRun) {
  for (const char* pattern : {"(?=a)", "(a)\\1", "[", "a{2,1}"}) {
    EXPECT_THROW(compile_pattern(pattern), SchemaError) << pattern;
  }
}

}  // namespace
}  // namespace jsonschema
