/*
 * Checks redact_channel against plain names, literals with and without a part after the second
 * '#', bracketed IPv6 addresses and empty fields between hashes.
 */
#include "agentutils/redact.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace agentutils {
namespace {

TEST(RedactChannelTest, CutsJustBeforeTheSecondHash) {
  struct Case {
    std::string channel;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"_default", "_default"},
      {"127.0.0.1#953", "127.0.0.1#953"},
      {"127.0.0.1#953#c2VjcmV0", "127.0.0.1#953"},
      {"[::1]#953#c2VjcmV0", "[::1]#953"},
      {"host#953#sec#ret", "host#953"},
      {"host##secret", "host#"},
      {"##", "#"},
      {"#", "#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_channel(c.channel), c.shown) << '"' << c.channel << '"';
  }
}

}  // namespace
}  // namespace agentutils
