/*
 * Checks client_safe_details against both of its promises: each byte outside well-formed UTF-8 and
 * each control character other than tab, line feed and carriage return comes back as kFffd, and
 * text longer than MAX_STATUS_DETAILS is cut between whole characters, ending in kEllipsis within
 * the limit. Each test runs a table of named cases, and SCOPED_TRACE tags any failure with the
 * case's name.
 */
#include "radedevor/pipeline/status_details.h"

#include <string>

#include <gtest/gtest.h>

#include "vevez/value.h"

namespace radedevor {
namespace {

// Every expected output below is built from these two byte strings, so they must match the
// replacement and ellipsis that client_safe_details appends.
const std::string kFffd = "\xef\xbf\xbd";
const std::string kEllipsis = "\xe2\x80\xa6";

TEST(ClientSafeDetails, ReplacesWhatBreaksTheText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string details;
    std::string sent;
  } cases[] = {
      {"plain", "Zone z. not found", "Zone z. not found"},
      {"empty", "", ""},
      {"NUL", "before\0after"s, "before" + kFffd + "after"},
      {"tab and line breaks kept", "a\tb\nc\r\n", "a\tb\nc\r\n"},
      {"other controls", "\x01x\x1b[0m\x7f", kFffd + "x" + kFffd + "[0m" + kFffd},
      {"multi-byte characters kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"stray byte",
       "a\xff"
       "b",
       "a" + kFffd + "b"},
      {"character cut short", "a\xe2\x82", "a" + kFffd + kFffd},
      {"overlong form", "\xc0\xaf", kFffd + kFffd},
      {"surrogate", "\xed\xa0\x80", kFffd + kFffd + kFffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_safe_details(c.details), c.sent);
  }
}

TEST(ClientSafeDetails, LongTextIsCutBetweenCharactersWithEllipsis) {
  const std::string euro = "\xe2\x82\xac";
  struct Case {
    const char* name;
    std::string details;
    // For "far over", the exact cut point is not spelled out; the checks below give its shape
    // instead.
    std::string sent;  // "" for cut: a prefix of details, then the ellipsis
  } cases[] = {
      {"exactly the limit", std::string(MAX_STATUS_DETAILS, 'x'),
       std::string(MAX_STATUS_DETAILS, 'x')},
      {"one byte over", std::string(MAX_STATUS_DETAILS + 1, 'x'),
       std::string(MAX_STATUS_DETAILS - kEllipsis.size(), 'x') + kEllipsis},
      {"far over", std::string(100000, 'y'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent = client_safe_details(c.details);
    if (!c.sent.empty()) {
      EXPECT_EQ(sent, c.sent);
    } else {
      // For 100000 'y' bytes the kept prefix stops at 4093 bytes, the last size that still leaves
      // 3 bytes for the ellipsis, so the total is exactly 4096.
      EXPECT_EQ(sent.size(), MAX_STATUS_DETAILS);
      EXPECT_EQ(sent.substr(0, sent.size() - kEllipsis.size()),
                c.details.substr(0, sent.size() - kEllipsis.size()));
      EXPECT_TRUE(sent.ends_with(kEllipsis));
    }
  }
  // Three-byte characters at every offset against the limit: the cut never
  // splits one.
  for (std::size_t pad = 0; pad < 3; ++pad) {
    SCOPED_TRACE(pad);
    // pad moves the three-byte characters against the limit. With pad 0 there are 1366 of them
    // (4098 bytes), and the output keeps 1364 of them (4092 bytes) plus the ellipsis, 4095 bytes
    // in all.
    std::string details(pad, 'x');
    while (details.size() <= MAX_STATUS_DETAILS) details += euro;
    std::string sent = client_safe_details(details);
    EXPECT_LE(sent.size(), MAX_STATUS_DETAILS);
    // The kept prefix may fall short of the room before the ellipsis by less than one whole
    // character, so anything at or below 4090 bytes would mean a character was dropped for no
    // reason.
    EXPECT_GT(sent.size(), MAX_STATUS_DETAILS - euro.size() - kEllipsis.size());
    EXPECT_TRUE(vevez::is_valid_utf8(sent));
    EXPECT_TRUE(sent.ends_with(kEllipsis));
    std::string kept = sent.substr(0, sent.size() - kEllipsis.size());
    EXPECT_EQ(kept, details.substr(0, kept.size()));
  }
  // Replacements count towards the limit.
  std::string sent = client_safe_details(std::string(MAX_STATUS_DETAILS, '\0'));
  EXPECT_LE(sent.size(), MAX_STATUS_DETAILS);
  EXPECT_TRUE(sent.starts_with(kFffd + kFffd));
  EXPECT_TRUE(sent.ends_with(kFffd + kEllipsis));
}

}  // namespace
}  // namespace radedevor
