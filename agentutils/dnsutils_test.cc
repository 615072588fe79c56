/*
 * Checks fully_qualify case by case: a dot is added only when the last character is not one, so
 * doubled dots and a final escaped dot stay exactly as given.
 */
#include "agentutils/dnsutils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace agentutils {
namespace {

TEST(FullyQualifyTest, AppendsTheFinalDotOnlyWhenMissing) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"zone", "zone."},
      {"zone.", "zone."},
      {"", "."},
      {".", "."},
      {"www.example.com", "www.example.com."},
      {"example.com..", "example.com.."},
      {"a.b\\.", "a.b\\."},
  };
  for (const Case& c : cases) {
    // Quoting the name shows which case failed, the empty one included.
    EXPECT_EQ(fully_qualify(c.name), c.expected) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace agentutils
