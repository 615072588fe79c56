/*
 * Checks name parsing against a zone origin, printing names relative to that origin, and reading
 * names from wire form. Each table row is parsed with parse_name and turned back into text with
 * relative_name, so one pass checks escapes, case and removal of the origin suffix.
 */
#include "dnstext/name.h"

#include <gtest/gtest.h>

#include "dnstext/error.h"

namespace dnstext {
namespace {

// Matching the origin ignores case, but the output keeps the name's own case. A suffix counts only
// on a label boundary, so xzone.example stays absolute. Decimal escapes of printable bytes print
// as plain characters, so \097\066 becomes aB.
TEST(NameTest, PrintsRelativeToTheZone) {
  struct {
    const char* zone;
    const char* name;
    const char* printed;
  } cases[] = {
      {"zone.example", "www.zone.example.", "www"},
      {"zone.example.", "www", "www"},
      {"zone.example", "@", "@"},
      {"zone.example", "ZONE.Example.", "@"},
      {"zone.example", "a.B.Zone.Example.", "a.B"},
      {"zone.example", "zone.example.other.", "zone.example.other."},
      {"zone.example", "xzone.example.", "xzone.example."},
      {"zone.example", "example.", "example."},
      {"zone.example", ".", "."},
      {".", ".", "@"},
      {".", "com.", "com"},
      {"zone.example", "a\\.b", "a\\.b"},
      {"zone.example", "\\(\\)\\\"\\;\\@\\$\\\\x", "\\(\\)\\\"\\;\\@\\$\\\\x"},
      {"zone.example", "\\000\\032\\127\\200~!", "\\000\\032\\127\\200~!"},
      {"zone.example", "\\255", "\\255"},
      {"zone.example", "\\097\\066", "aB"},
      {"zone.example", "@.", "\\@."},
  };
  for (const auto& c : cases) {
    Name origin = parse_origin(c.zone);
    EXPECT_EQ(relative_name(parse_name(c.name, origin).wire(), origin), c.printed)
        << c.zone << " " << c.name;
  }
}

TEST(NameTest, RejectsMalformedNames) {
  Name origin = parse_origin("zone.example");
  std::string long_label(64, 'a');
  std::string long_name;
  // Four 63-byte labels, each with its dot, encode to 4 × 64 + 1 = 257 wire bytes, which is over
  // the 255-byte limit.
  for (int i = 0; i < 4; ++i) long_name += std::string(63, 'a') + ".";
  for (const std::string& name :
       {std::string(""), std::string("a..b"), std::string(".a"), std::string(".."), long_label,
        long_name, std::string("a\\"), std::string("a\\25"), std::string("a\\256")}) {
    EXPECT_THROW(parse_name(name, origin), ParseError) << name;
  }
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 + 1 + root = 255 bytes fits exactly.
  std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                        std::string(63, 'c') + "." + std::string(61, 'd') + ".";
  EXPECT_EQ(parse_name(longest, origin).wire().size(), 255u);
  EXPECT_THROW(parse_name("x" + longest, origin), ParseError);
}

TEST(NameTest, ReadsWireNames) {
  std::string out;
  // Starting at 1 skips the leading 0x07 byte. The 5-byte name then ends at offset 6, and the
  // trailing 0x01 is left unread.
  size_t pos = 1;
  std::string data("\x07\x03www\x00\x01", 7);
  read_wire_name(data, pos, out);
  EXPECT_EQ(out, std::string("\x03www\x00", 5));
  EXPECT_EQ(pos, 6u);
  // A truncated label, a compression pointer, a name without its root byte and empty input must
  // each throw.
  for (const std::string& bad : {std::string("\x03ww", 3), std::string("\xc0\x0c", 2),
                                 std::string("\x03www", 4), std::string("")}) {
    size_t p = 0;
    std::string o;
    EXPECT_THROW(read_wire_name(bad, p, o), ParseError);
  }
}

}  // namespace
}  // namespace dnstext
