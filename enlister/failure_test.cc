#include "enlister/failure.h"

#include <gtest/gtest.h>

namespace enlister {
namespace {

TEST(FailureReport, LayoutByNumberOfCauses) {
  struct Case {
    Failure failure;
    std::string report;
  };
  const Case cases[] = {
      {Failure("tmp/x is not a valid output directory"),
       "Error: tmp/x is not a valid output directory\n"},
      {Failure("Agent host should be a valid hostname or an IP address", Failure("empty host")),
       "Error: Agent host should be a valid hostname or an IP address\n\nCaused by:\n"
       "    empty host\n"},
      {Failure("top", Failure("first\nsecond line")),
       "Error: top\n\nCaused by:\n    first\n    second line\n"},
      {Failure("Invalid response while attempting to bootstrap agent",
               Failure("error decoding response body", Failure("missing field\nat line 2"))),
       "Error: Invalid response while attempting to bootstrap agent\n\nCaused by:\n"
       "    0: error decoding response body\n    1: missing field\n       at line 2\n"},
      {Failure("two\nlines", Failure("cause")), "Error: two\nlines\n\nCaused by:\n    cause\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_report(c.failure), c.report);
  }
}

TEST(FailureReport, NumbersAreRightAlignedInFiveColumns) {
  Failure f("c11");
  for (int i = 10; i >= 0; --i) f = Failure(i == 0 ? "top" : "c" + std::to_string(i), f);
  std::string report = format_report(f);
  EXPECT_NE(report.find("\n    0: c1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n   10: c11\n"), std::string::npos) << report;
}

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"Invalid response while attempting verify agent host",
       "\"Invalid response while attempting verify agent host\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("\x01\x7f", 2), "\"\\u{1}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out) << in;
}

TEST(LossyUtf8, ReplacesEachIllFormedSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/dir", "plain/dir"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},                              // truncated three-byte sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

}  // namespace
}  // namespace enlister
