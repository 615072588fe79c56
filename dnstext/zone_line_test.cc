#include "dnstext/zone_line.h"

#include <gtest/gtest.h>

#include "dnstext/error.h"

namespace dnstext {
namespace {

// The cases show TTL and class in either order, units such as "1h" turned into seconds, names
// under the zone made relative with the owner keeping its case, unquoted TXT words quoted, and the
// generic form of a known type printed in that type's own form.
TEST(ZoneLineTest, ReadsRecords) {
  struct {
    const char* line;
    const char* owner;
    const char* type;
    std::uint32_t ttl;
    const char* data;
  } cases[] = {
      {"www 3600 IN A 192.0.2.1", "www", "A", 3600, "192.0.2.1"},
      {"www IN 3600 A 192.0.2.1", "www", "A", 3600, "192.0.2.1"},
      {"www 1h a 192.0.2.1 ; comment", "www", "A", 3600, "192.0.2.1"},
      {"@ 300 MX 10 mail.zone.example.", "@", "MX", 300, "10 mail"},
      {"zone.example. 300 NS ns.other.example.", "@", "NS", 300, "ns.other.example."},
      {"Sub.Zone.Example. 60 CNAME www", "Sub", "CNAME", 60, "www"},
      {" 300 IN TXT \"hello world\" x", "@", "TXT", 300, "\"hello world\" \"x\""},
      {"\t300 TXT x", "@", "TXT", 300, "\"x\""},
      {"@ IN SOA ns1 hostmaster 1 1h 15m 1w 5m", "@", "SOA", 300,
       "ns1 hostmaster 1 3600 900 604800 300"},
      {"@ 10 SOA ns1 hostmaster 1 2 3 4 5", "@", "SOA", 10, "ns1 hostmaster 1 2 3 4 5"},
      {"x 0 TYPE1 \\# 4 c0000201", "x", "A", 0, "192.0.2.1"},
      {"x 5 TYPE999 \\# 1 ff", "x", "TYPE999", 5, "\\# 1 ff"},
      {"x 5 CLASS1 AAAA 2001:DB8::1", "x", "AAAA", 5, "2001:DB8::1"},
      {"crlf 300 A 192.0.2.1\r", "crlf", "A", 300, "192.0.2.1"},
      {"crlf 300 TXT \"a b\"\r", "crlf", "TXT", 300, "\"a b\""},
  };
  // Every case is read against this zone, so "mail.zone.example." prints as "mail".
  Name origin = parse_origin("zone.example");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // ASSERT stops the case, so no missing record is dereferenced below.
    std::optional<ZoneRecord> record = read_zone_line(c.line, origin);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->owner, c.owner);
    EXPECT_EQ(record->type, c.type);
    EXPECT_EQ(record->ttl, c.ttl);
    EXPECT_EQ(record->data, c.data);
  }
}

TEST(ZoneLineTest, LinesWithoutRecord) {
  // The origin is written with a final dot here and without one elsewhere; both forms give the
  // same zone.
  Name origin = parse_origin("zone.example.");
  for (const char* line :
       {"", "   ", "; only a comment", "\t; indented comment", "www.other.example. 300 A 192.0.2.1",
        "example. 300 NS ns", "www.other.example. BOGUS data"}) {
    EXPECT_FALSE(read_zone_line(line, origin).has_value()) << line;
  }
}

TEST(ZoneLineTest, RejectsLines) {
  Name origin = parse_origin("zone.example");
  // Each line must throw ParseError, whether the tokenizer, the field readers or read_zone_line
  // itself rejects it.
  for (const char* line : {
           "www IN A 192.0.2.1",         // no TTL
           "www 300 CH A 192.0.2.1",     // another class
           "www 300 IN IN A 192.0.2.1",  // class twice
           "www 300 300 A 192.0.2.1",    // TTL twice
           "$TTL 3600",                  // a directive
           "$ORIGIN other.example.",
           "www 300 BOGUS data",              // unknown type
           "www 300 A",                       // no data
           "www 300",                         // no type
           "www 300 A 192.0.2.1\r\r",         // only one carriage return ends a line
           "@ 300 SOA ns1 hostmaster ( 1 2",  // parentheses over several lines
           "\"www\" 300 A 192.0.2.1",         // quoted owner
           "www 300 MB mail",                 // generic form only
       }) {
    EXPECT_THROW(read_zone_line(line, origin), ParseError) << line;
  }
}

}  // namespace
}  // namespace dnstext
