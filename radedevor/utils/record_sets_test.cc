/*
 * Tests node_to_record_sets on nodes built from a name, the zone and record lines: grouping by
 * type, data read relative to the zone, the type filter and the TTL range. It also tests which
 * inputs fail as plain runtime errors and which as INTERNAL StatusErrors. fields_of flattens a
 * result into one comparable text, and unexpected_failure reports what kind of failure a node
 * raises.
 */
#include "radedevor/utils/record_sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "radedevor/status_error.h"

namespace radedevor {
namespace {

using tollvane::agent::dns::v1alpha1::RecordSet;

constexpr char ZONE[] = "zone.example.";

// Fields are joined by "|" and records by " / ", so one string comparison checks both the field
// split and the record order, e.g. "10|mail / 20|mail.other.example.".
std::string fields_of(const RecordSet& set) {
  std::string out;
  for (const auto& data : set.data()) {
    if (!out.empty()) out += " / ";
    for (int i = 0; i < data.fields_size(); ++i) out += (i ? "|" : "") + data.fields(i);
  }
  return out;
}

// The text of a failure that is not a StatusError; a StatusError here would
// reach the caller with its own details instead of as an internal failure.
std::string unexpected_failure(const Node& node) {
  // StatusError is caught first and prefixed with "StatusError: ", so a test can tell a rejection
  // from a plain failure by how the text starts.
  try {
    node_to_record_sets(node);
  } catch (const StatusError& e) {
    return "StatusError: " + e.details();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no failure";
}

// The lowercase "a" line forms a third set because type texts are compared case-sensitively. The A
// set keeps TTL 300 from its first line although its second line says 600.
TEST(NodeToRecordSetsTest, GroupsByTypeInOrderOfFirstOccurrence) {
  Node node{"@",
            ZONE,
            {"@ 300 IN A 192.0.2.1", "@ 3600 IN TXT \"hello world\"", "@ 600 IN A 192.0.2.2",
             "@ 300 IN a 192.0.2.3"}};
  auto sets = node_to_record_sets(node);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].name(), "");
  EXPECT_EQ(sets[0].rtype(), "A");
  EXPECT_EQ(sets[0].ttl(), 300u) << "the first record of a type gives the TTL";
  EXPECT_EQ(fields_of(sets[0]), "192.0.2.1 / 192.0.2.2");
  EXPECT_EQ(sets[1].rtype(), "TXT");
  EXPECT_EQ(sets[1].ttl(), 3600u);
  EXPECT_EQ(fields_of(sets[1]), "hello world");
  EXPECT_EQ(sets[2].rtype(), "a");
  EXPECT_EQ(fields_of(sets[2]), "192.0.2.3");
  for (const auto& set : sets) EXPECT_FALSE(set.has_metadata());
}

// "mail.zone.example." comes back as "mail" because it lies under the zone, while a name outside
// the zone stays absolute. A bare ";" carries an empty comment, which gives no properties.
TEST(NodeToRecordSetsTest, DataIsReadRelativeToTheZoneAndKeepsItsComment) {
  Node node{"www",
            ZONE,
            {"www 60 IN MX 10 mail.zone.example. ; primary", "www 60 IN MX 20 mail.other.example.",
             "www 60 IN MX 30 backup ;"}};
  auto sets = node_to_record_sets(node);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name(), "www");
  EXPECT_EQ(fields_of(sets[0]), "10|mail / 20|mail.other.example. / 30|backup");
  ASSERT_TRUE(sets[0].data(0).has_quarvel_properties());
  EXPECT_EQ(sets[0].data(0).quarvel_properties().comment(), "primary");
  EXPECT_FALSE(sets[0].data(1).has_quarvel_properties());
  EXPECT_FALSE(sets[0].data(2).has_quarvel_properties()) << "an empty comment is no comment";
}

// The A line would be rejected if its data were read, so a clean SOA result shows that lines of
// other types are skipped unparsed. "soa" and "MX" match nothing.
TEST(NodeToRecordSetsTest, FilterKeepsOnlyTheExactTypeAndSkipsOtherLinesUnread) {
  Node node{"@",
            ZONE,
            {"@ 300 IN NS ns1.zone.example.", "@ 300 IN A not-an-address",
             "@ 900 IN SOA ns1 hostmaster 1 3600 900 604800 300"}};
  auto soa = node_to_record_sets(node, "SOA");
  ASSERT_EQ(soa.size(), 1u);
  EXPECT_EQ(soa[0].ttl(), 900u);
  EXPECT_EQ(fields_of(soa[0]), "ns1|hostmaster|1|3600|900|604800|300");
  EXPECT_TRUE(node_to_record_sets(node, "soa").empty());
  EXPECT_TRUE(node_to_record_sets(node, "MX").empty());
}

// 4294967295 is the largest 32-bit value and 0 the smallest, the two ends of the accepted TTLs.
TEST(NodeToRecordSetsTest, TtlRange) {
  auto sets = node_to_record_sets(Node{"x", ZONE, {"x 4294967295 IN A 192.0.2.1", "x 0 IN TXT t"}});
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].ttl(), 4294967295u);
  EXPECT_EQ(sets[1].ttl(), 0u);
}

// "X" against "x" shows the name comparison is case-sensitive. The last case shows that a mismatch
// on a later line is still found.
TEST(NodeToRecordSetsTest, MalformedNodesAndLinesAreUnexpectedFailures) {
  struct {
    Node node;
    std::string text;
  } cases[] = {
      {{"", ZONE, {"x 1 IN A 192.0.2.1"}}, "Node is missing name"},
      {{"x", "", {"x 1 IN A 192.0.2.1"}}, "Node is missing zone"},
      {{"x", ZONE, {}}, "Node is missing data"},
      {{"x", ZONE, {"x 1 IN A"}}, "Record \"x 1 IN A\" has too few fields."},
      {{"x", ZONE, {""}}, "Record \"\" has too few fields."},
      {{"x", ZONE, {"y 1 IN A 192.0.2.1"}},
       "records should have same name (initial field) as the node"},
      {{"x", ZONE, {"X 1 IN A 192.0.2.1"}},
       "records should have same name (initial field) as the node"},
      {{"x", ZONE, {"x 1 IN A 192.0.2.1", "y 1 IN A 192.0.2.2"}},
       "records should have same name (initial field) as the node"},
  };
  for (const auto& c : cases) EXPECT_EQ(unexpected_failure(c.node), c.text);
  // A name mismatch is found even on a line that the filter would skip.
  EXPECT_THROW(node_to_record_sets(Node{"x", ZONE, {"y 1 IN A 192.0.2.1"}}, "SOA"),
               std::runtime_error);
}

// Signs, units, a leading space, an empty field and values past 4294967295 must all fail with TTL
// in the text, and not as a StatusError.
TEST(NodeToRecordSetsTest, TtlThatIsNoDecimalNumberIsAnUnexpectedFailure) {
  for (const char* ttl :
       {"", "abc", "-1", "+5", "1h", "4294967296", "99999999999999999999", " 5"}) {
    std::string line = std::string("x ") + ttl + " IN A 192.0.2.1";
    std::string text = unexpected_failure(Node{"x", ZONE, {line}});
    EXPECT_THAT(text, testing::HasSubstr("TTL")) << line;
    EXPECT_THAT(text, testing::Not(testing::StartsWith("StatusError"))) << line;
  }
}

// Each bad line comes after a valid TXT line, so the rejection comes from a later record. The
// cases are a bad address octet, an unknown type, an unknown class and an MX without its exchange.
TEST(NodeToRecordSetsTest, RejectedDataIsAnInternalStatusNamingTheLine) {
  for (const char* line :
       {"x 1 IN A 300.0.0.1", "x 1 IN BOGUS data", "x 1 XX A 192.0.2.1", "x 1 IN MX 10"}) {
    try {
      node_to_record_sets(Node{"x", ZONE, {"x 1 IN TXT ok", line}});
      ADD_FAILURE() << "accepted " << line;
    } catch (const StatusError& e) {
      EXPECT_EQ(e.code(), grpc::StatusCode::INTERNAL);
      EXPECT_THAT(
          e.details(),
          testing::StartsWith(std::string("Error occurred while parsing record '") + line + "': "));
      // The bound is the prefix plus the line itself, so the details must also carry some reason
      // after the ": ".
      EXPECT_GT(e.details().size(), std::string("Error occurred while parsing record '': ").size() +
                                        std::string(line).size());
    }
  }
}

TEST(NodeToRecordSetsTest, TxtThatIsNotUtf8IsAnUnexpectedFailureNotARejection) {
  // The escape puts the single byte 255 into the TXT data, which is not valid UTF-8.
  std::string text = unexpected_failure(Node{"x", ZONE, {"x 1 IN TXT \"\\255\""}});
  EXPECT_THAT(text, testing::Not(testing::StartsWith("StatusError")));
  EXPECT_NE(text, "no failure");
}

}  // namespace
}  // namespace radedevor
