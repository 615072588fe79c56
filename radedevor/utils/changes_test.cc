/*
 * Tests the translation of record-set changes into zone-update lines, and the text checks that
 * guard those lines. A fixture supplies two fixed nodes through a lookup that logs every name it
 * is asked for, so tests can assert both the emitted lines and exactly which nodes were read.
 * Table-driven cases trace UPSERT diffing against the www node. refusal() turns check_change_texts
 * into the details of its INVALID_ARGUMENT status, so each refused text can be matched by prefix.
 * The last test covers filling in a minimum TTL for CREATE changes.
 */
#include "radedevor/utils/changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "radedevor/status_error.h"

namespace radedevor {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using tollvane::agent::dns::v1alpha1::Change;
using tollvane::agent::dns::v1alpha1::RecordData;

// Absolute, with the trailing dot. It is given to the fixture nodes and used as the origin in the
// text checks.
constexpr char ZONE[] = "zone.example.";
// Passed to validate_change by default. ChecksRunOnEveryChangeBeforeItIsRead passes another
// version, under which a SVCB change is refused.
constexpr char VERSION[] = "9.18.0.0";

// A nullopt comment leaves quarvel_properties unset, while "" creates the block with an empty
// comment. The two compare unequal in UPSERT diffs, yet both give a line without a comment.
RecordData data_of(std::vector<std::string> fields,
                   std::optional<std::string> comment = std::nullopt) {
  RecordData data;
  for (auto& field : fields) data.add_fields(field);
  if (comment) data.mutable_quarvel_properties()->set_comment(*comment);
  return data;
}

// A TTL of 0 stands for no TTL given.
Change change_of(Change::Action action, const std::string& name, const std::string& rtype,
                 std::uint32_t ttl, std::vector<RecordData> data) {
  Change change;
  change.set_action(action);
  auto* set = change.mutable_record_set();
  set->set_name(name);
  set->set_rtype(rtype);
  set->set_ttl(ttl);
  for (auto& d : data) *set->add_data() = d;
  return change;
}

std::vector<std::string> lines(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.line());
  return out;
}

// Nodes by name, with every lookup recorded.
class ChangesToZoneUpdateTest : public testing::Test {
 protected:
  // Every name asked for is appended to looked_up_ before the search, even one that then throws. A
  // name missing from nodes_ throws std::runtime_error, so reading an unexpected node fails the
  // test.
  ZoneUpdate convert(std::vector<Change> list, std::optional<std::string> version = VERSION) {
    Changes changes;
    for (auto& c : list) *changes.Add() = c;
    return changes_to_zone_update(
        [this](std::string_view name) {
          looked_up_.emplace_back(name);
          auto it = nodes_.find(std::string(name));
          if (it == nodes_.end()) throw std::runtime_error("no such node in the fixture");
          return it->second;
        },
        changes, version);
  }

  // www holds an A set at TTL 300 whose second record has the comment "second", plus a TXT set at
  // 60. The apex, keyed by the empty name, holds an MX set at TTL 0, so UPSERTs there keep no TTL.
  std::map<std::string, Node> nodes_ = {
      {"www",
       Node{"www",
            ZONE,
            {"www 300 IN A 192.0.2.1", "www 300 IN A 192.0.2.2 ; second", "www 60 IN TXT \"t\""}}},
      {"", Node{"@", ZONE, {"@ 0 IN MX 10 mail.zone.example."}}},
  };
  // Names in the order the lookup received them, with duplicates kept. The list accumulates over
  // every convert call in one test.
  std::vector<std::string> looked_up_;
};

TEST_F(ChangesToZoneUpdateTest, CreateAndDeleteLines) {
  // Covers these cases: a comment is kept, an empty comment is dropped, TTL 0 gives no TTL column,
  // DELETE keeps the TTL but drops the comment, and the apex is written as @.
  ZoneUpdate update = convert({
      change_of(Change::CREATE, "www", "A", 300,
                {data_of({"192.0.2.1"}, "web"), data_of({"192.0.2.9"}, "")}),
      change_of(Change::CREATE, "", "TXT", 0, {data_of({"say \"hi\"", "two"})}),
      change_of(Change::DELETE, "old", "MX", 600,
                {data_of({"10", "mail"}, "kept out of delete lines")}),
      change_of(Change::DELETE, "", "A", 0, {data_of({"192.0.2.7"})}),
  });
  // The TXT fields come out as quoted strings with their inner quotes escaped.
  EXPECT_THAT(lines(update.add), ElementsAre("www 300 A 192.0.2.1 ;web", "www 300 A 192.0.2.9",
                                             "@ TXT \"say \\\"hi\\\"\" \"two\""));
  EXPECT_THAT(lines(update.remove), ElementsAre("old 600 MX 10 mail", "@ A 192.0.2.7"));
  EXPECT_THAT(looked_up_, IsEmpty()) << "only UPSERT reads the current node";
}

TEST_F(ChangesToZoneUpdateTest, UpsertDiffsAgainstTheCurrentSet) {
  struct {
    const char* what;
    Change change;
    std::vector<std::string> add;
    std::vector<std::string> remove;
  } cases[] = {
      {"identical, TTL given",
       change_of(Change::UPSERT, "www", "A", 300,
                 {data_of({"192.0.2.1"}), data_of({"192.0.2.2"}, "second")}),
       {},
       {}},
      {"identical, TTL 0 takes the current one",
       change_of(Change::UPSERT, "www", "A", 0,
                 {data_of({"192.0.2.2"}, "second"), data_of({"192.0.2.1"})}),
       {},
       {}},
      {"new TTL replaces every record",
       change_of(Change::UPSERT, "www", "A", 900,
                 {data_of({"192.0.2.1"}), data_of({"192.0.2.2"}, "second")}),
       {"www 900 A 192.0.2.1", "www 900 A 192.0.2.2 ;second"},
       {"www A 192.0.2.1", "www A 192.0.2.2"}},
      {"TTL 0: added lines carry the current TTL",
       change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.1"}), data_of({"192.0.2.3"})}),
       {"www 300 A 192.0.2.3"},
       {"www A 192.0.2.2"}},
      {"a comment added makes a record differ",
       change_of(Change::UPSERT, "www", "A", 300,
                 {data_of({"192.0.2.1"}, "new"), data_of({"192.0.2.2"}, "second")}),
       {"www 300 A 192.0.2.1 ;new"},
       {"www A 192.0.2.1"}},
      {"an empty comment block differs from none",
       change_of(Change::UPSERT, "www", "A", 300,
                 {data_of({"192.0.2.1"}, ""), data_of({"192.0.2.2"}, "second")}),
       {"www 300 A 192.0.2.1"},
       {"www A 192.0.2.1"}},
      {"field texts compare case-sensitively",
       change_of(Change::UPSERT, "www", "TXT", 60, {data_of({"T"})}),
       {"www 60 TXT \"T\""},
       {"www TXT \"t\""}},
      {"apex set with TTL 0 stays without TTL",
       change_of(Change::UPSERT, "", "MX", 0, {data_of({"10", "mail"}), data_of({"20", "backup"})}),
       {"@ MX 20 backup"},
       {}},
  };
  // All cases share the fixture, so looked_up_ grows across them. Only the lines are compared
  // here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZoneUpdate update = convert({c.change});
    EXPECT_EQ(lines(update.add), c.add);
    EXPECT_EQ(lines(update.remove), c.remove);
  }
}

TEST_F(ChangesToZoneUpdateTest, EveryUpsertReadsItsNodeInChangeOrder) {
  // The first UPSERT keeps only .1, so it removes .2. The apex MX matches and adds nothing. The
  // second www UPSERT keeps only .2 ;second, so it removes .1. The CREATE has TTL 0, so its line
  // has no TTL column.
  ZoneUpdate update = convert({
      change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.1"})}),
      change_of(Change::CREATE, "new", "A", 0, {data_of({"192.0.2.4"})}),
      change_of(Change::UPSERT, "", "MX", 0, {data_of({"10", "mail"})}),
      change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.2"}, "second")}),
  });
  // The CREATE reads nothing, and www is read once for each of its two UPSERTs.
  EXPECT_THAT(looked_up_, ElementsAre("www", "", "www"));
  // Both UPSERTs of www compare with the node as it was before the call.
  EXPECT_THAT(lines(update.add), ElementsAre("new A 192.0.2.4"));
  EXPECT_THAT(lines(update.remove), ElementsAre("www A 192.0.2.2", "www A 192.0.2.1"));
}

TEST_F(ChangesToZoneUpdateTest, UpsertOfATypeTheNodeLacksIsAnUnexpectedFailure) {
  // StatusError is caught before std::runtime_error. A status therefore fails the test, whatever
  // else the status type derives from.
  try {
    convert({change_of(Change::UPSERT, "www", "AAAA", 0, {data_of({"2001:db8::1"})})});
    ADD_FAILURE() << "accepted";
  } catch (const StatusError& e) {
    ADD_FAILURE() << "a status instead of an unexpected failure: " << e.details();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to modify record set \"www\" because it could not be found");
  }
}

TEST_F(ChangesToZoneUpdateTest, ChecksRunOnEveryChangeBeforeItIsRead) {
  // The first change is already turned into a line when validate_change refuses the empty type of
  // the second one. Neither change reads a node.
  EXPECT_THROW(convert({change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"})}),
                        change_of(Change::UPSERT, "www", "", 0, {data_of({"x"})})}),
               std::runtime_error);
  EXPECT_THAT(looked_up_, IsEmpty());
  // A CNAME UPSERT with two records is refused by the CNAME check before its node would be read.
  EXPECT_THROW(
      convert({change_of(Change::UPSERT, "www", "CNAME", 0, {data_of({"a"}), data_of({"b"})})}),
      StatusError);
  EXPECT_THAT(looked_up_, IsEmpty());
  EXPECT_THROW(
      convert({change_of(Change::CREATE, "s", "SVCB", 0, {data_of({"1", "svc"})})}, "5.4.9.9"),
      StatusError);
  // The two-record CNAME refusal does not apply to DELETE: both records become removal lines.
  ZoneUpdate deleted =
      convert({change_of(Change::DELETE, "alias", "CNAME", 0, {data_of({"a"}), data_of({"b"})})});
  EXPECT_THAT(lines(deleted.remove), ElementsAre("alias CNAME a", "alias CNAME b"));
}

TEST_F(ChangesToZoneUpdateTest, UnknownActionAddsNothing) {
  // An action value outside the enum passes validate_change and reaches the default branch. It
  // gives no lines and no lookup.
  ZoneUpdate update =
      convert({change_of(static_cast<Change::Action>(5), "www", "A", 0, {data_of({"192.0.2.1"})})});
  EXPECT_THAT(update.add, IsEmpty());
  EXPECT_THAT(update.remove, IsEmpty());
  EXPECT_THAT(looked_up_, IsEmpty());
}

Changes list_of(std::vector<Change> list) {
  Changes changes;
  for (auto& c : list) *changes.Add() = c;
  return changes;
}

// The details the check ends with, or "" when it passes.
std::string refusal(const Change& change, std::string_view zone = ZONE) {
  // Returns "" only when no StatusError is thrown. Any other exception propagates and fails the
  // calling test.
  try {
    check_change_texts(list_of({change}), zone);
    return "";
  } catch (const StatusError& e) {
    // The code is checked non-fatally, so a refusal with another code still returns its details.
    EXPECT_EQ(e.code(), grpc::StatusCode::INVALID_ARGUMENT) << e.details();
    return e.details();
  }
}

TEST(CheckChangeTextsTest, NameThatSmugglesInAnotherRecordIsRefused) {
  // Sent as it stands, the line would be "harmless 300 A 192.0.2.66 ; 300 A 192.0.2.1".
  EXPECT_EQ(
      refusal(change_of(Change::CREATE, "harmless 300 A 192.0.2.66 ;", "A", 300,
                        {data_of({"192.0.2.1"})})),
      "Record set name \"harmless 300 A 192.0.2.66 ;\" is not one DNS name: not one name: a blank, quote, "
      "parenthesis or \";\" stands in it unescaped");
  // The quoted name shows the line break as \n, while the parse error names it as \010.
  EXPECT_EQ(
      refusal(change_of(Change::CREATE, "www\nevil 300", "A", 300, {data_of({"192.0.2.1"})})),
      "Record set name \"www\\nevil 300\" is not one DNS name: it holds the control character \\010");
}

// Each case must be refused with details that start with the given prefix. A short prefix only
// pins down which part was blamed. Note that the type is checked even for a DELETE with no data,
// and the data is checked for a DELETE too.
TEST(CheckChangeTextsTest, EveryTextThatCouldBendTheLineIsRefused) {
  struct {
    const char* what;
    Change change;
    const char* refused;  // the start of the details
  } cases[] = {
      {"name with a blank", change_of(Change::DELETE, "a b", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name \"a b\""},
      {"name with a tab", change_of(Change::DELETE, "a\tb", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name"},
      {"name with a carriage return",
       change_of(Change::UPSERT, "a\r", "A", 0, {data_of({"192.0.2.1"})}), "Record set name"},
      {"name with a NUL",
       change_of(Change::CREATE, std::string("a\0b", 3), "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name"},
      {"name with \";\"", change_of(Change::CREATE, "a;b", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name"},
      {"quoted name", change_of(Change::CREATE, "\"a\"", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name"},
      {"name in parentheses", change_of(Change::CREATE, "(a)", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name"},
      {"name with an empty label",
       change_of(Change::CREATE, "a..b", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name \"a..b\" is not one DNS name: empty label"},
      {"name of a label over 63 bytes",
       change_of(Change::CREATE, std::string(64, 'a'), "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name"},
      {"name that ends in a backslash",
       change_of(Change::CREATE, "a\\", "A", 0, {data_of({"192.0.2.1"})}), "Record set name"},
      {"name that is a directive",
       change_of(Change::CREATE, "$INCLUDE", "A", 0, {data_of({"192.0.2.1"})}),
       "Record set name \"$INCLUDE\" is not one DNS name: a line that begins with \"$\" is a directive"},
      {"type with a second record",
       change_of(Change::CREATE, "a", "A 192.0.2.66\nb A", 0, {data_of({"192.0.2.1"})}),
       "Record set \"a\" has an unknown record type: \"A 192.0.2.66\\nb A\""},
      {"type of no data", change_of(Change::DELETE, "a", "BOGUS", 0, {data_of({})}),
       "Record set \"a\" has an unknown"},
      {"data with a comment",
       change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1 ; note"})}),
       "Record data \"192.0.2.1 ; note\" of record set \"a\" is not one A record: text after \";\""},
      {"data with a line break",
       change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1\nb 300 A 192.0.2.66"})}),
       "Record data \"192.0.2.1\\nb 300 A 192.0.2.66\" of record set \"a\" is not one A record: it holds the "
       "control character \\010"},
      {"data with a second record",
       change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1", "192.0.2.2"})}),
       "Record data \"192.0.2.1 192.0.2.2\" of record set \"a\" is not one A record"},
      {"data the type does not read",
       change_of(Change::CREATE, "a", "MX", 0, {data_of({"mail", "10"})}),
       "Record data \"mail 10\" of record set \"a\" is not one MX record"},
      {"data that opens a parenthesis",
       change_of(Change::CREATE, "a", "MX", 0, {data_of({"10", "(", "mail"})}),
       "Record data \"10 ( mail\""},
      {"string that closes its quotes early",
       change_of(Change::CREATE, "a", "SPF", 0, {data_of({"x\" ; y"})}),
       "Record data \"\\\"x\\\" ; y\\\"\" of record set \"a\" is not one SPF record"},
      {"string with a line break",
       change_of(Change::CREATE, "a", "HINFO", 0, {data_of({"cpu\nb A 192.0.2.66", "os"})}),
       "Record data"},
      {"data of a deletion", change_of(Change::DELETE, "a", "AAAA", 0, {data_of({"192.0.2.1"})}),
       "Record data \"192.0.2.1\" of record set \"a\" is not one AAAA record"},
      {"comment with a line break",
       change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"}, "web\nb 300 A 192.0.2.66")}),
       "Comment \"web\\nb 300 A 192.0.2.66\" of record set \"a\" cannot stand in a record line: it holds the "
       "control character \\010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(refusal(c.change), testing::StartsWith(c.refused));
  }
  // A zone that is not a DNS name is refused even though the change itself is valid, because the
  // zone is checked first.
  EXPECT_THAT(
      refusal(change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"})}), "zone..example."),
      testing::StartsWith("Zone name \"zone..example.\" is not a DNS name: empty label"));
}

// The zone of the changes goes out in node reads and the update: it is
// checked as CreateZone checks the name of a new zone.
TEST(CheckChangeTextsTest, ZoneThatIsNotOneDnsNameIsRefused) {
  using namespace std::string_literals;
  // The change passes on its own, so only the zone decides each case.
  const Change change = change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"})});
  struct {
    std::string zone;
    std::string refused;  // empty when the zone passes
  } cases[] = {
      {"zone.example.", ""},
      {"zone.example", ""},
      {".", ""},
      {"0/25.2.0.192.in-addr.arpa.", ""},
      {"a\\032b.example.", ""},
      // An escaped zero byte is a label byte as any other; only a raw NUL
      // would end the text early.
      {"a\\000b.example.", ""},
      // \DDD escapes a byte: 255 is the last value there is.
      {"a\\255b.example.", ""},
      {"a\\256b.example.",
       "Zone name \"a\\\\256b.example.\" is not a DNS name: escaped byte value over 255"},
      {"a\0b.example."s,
       "Zone name \"a\\u0000b.example.\" is not a DNS name: it holds the control character \\000"},
      {"a\tb.example.", "Zone name \"a\\tb.example.\" is not a DNS name: not one name"},
      {"a b.example.", "Zone name \"a b.example.\" is not a DNS name: not one name"},
      {"..", "Zone name \"..\" is not a DNS name: empty label"},
      {std::string(64, 'a') + ".",
       "Zone name \"" + std::string(64, 'a') + ".\" is not a DNS name: label longer than 63 bytes"},
  };
  for (const auto& c : cases) {
    // PrintToString makes control characters in the zone readable in the trace.
    SCOPED_TRACE(testing::PrintToString(c.zone));
    // An empty expected text means the zone must pass.
    if (c.refused.empty()) {
      EXPECT_EQ(refusal(change, c.zone), "");
    } else {
      EXPECT_THAT(refusal(change, c.zone), testing::StartsWith(c.refused));
    }
  }
}

// Each case must pass with empty details. They include a TXT field holding a line break and
// quotes, a lower-case type, the generic \# form, a DELETE without data, and changes with no type
// or no data.
TEST(CheckChangeTextsTest, OneNameAndOneRecordEachPass) {
  // A single 300-byte TXT field, to show that length alone is not refused.
  const std::string long_text(300, 'x');
  struct {
    const char* what;
    Change change;
  } cases[] = {
      {"apex", change_of(Change::CREATE, "", "A", 0, {data_of({"192.0.2.1"}, "web")})},
      {"apex as @", change_of(Change::CREATE, "@", "NS", 0, {data_of({"ns1.zone.example."})})},
      {"wildcard", change_of(Change::CREATE, "*.w", "A", 0, {data_of({"192.0.2.1"})})},
      {"escaped blank and dot",
       change_of(Change::CREATE, "a\\032b.c\\.d", "A", 0, {data_of({"192.0.2.1"})})},
      {"escaped dollar", change_of(Change::CREATE, "\\$x", "A", 0, {data_of({"192.0.2.1"})})},
      {"classless delegation", change_of(Change::CREATE, "0/25", "NS", 0, {data_of({"ns1"})})},
      {"absolute name",
       change_of(Change::CREATE, "www.zone.example.", "A", 0, {data_of({"192.0.2.1"})})},
      {"lower-case type", change_of(Change::CREATE, "a", "mx", 0, {data_of({"10", "mail"})})},
      {"TXT of any text",
       change_of(Change::UPSERT, "t", "TXT", 0, {data_of({"a\nb", "say \"hi\"; ok", long_text})})},
      {"strings with blanks",
       change_of(Change::CREATE, "h", "HINFO", 0, {data_of({"Intel Xeon", "Linux"})})},
      {"generic form",
       change_of(Change::CREATE, "g", "TYPE65280", 0, {data_of({"\\#", "2", "abcd"})})},
      {"record without data", change_of(Change::DELETE, "a", "A", 0, {data_of({})})},
      {"comment with a semicolon and a tab",
       change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"}, "a;\tb")})},
      {"change without type is left to the change check",
       change_of(Change::CREATE, "a", "", 0, {data_of({"x y"})})},
      {"change without data", change_of(Change::CREATE, "a", "A", 0, {})},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.change), "") << c.what;
}

TEST(MinimumTtlTest, OnlyCreateChangesWithoutTtlAreFilledIn) {
  Changes changes;
  *changes.Add() = change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"})});
  *changes.Add() = change_of(Change::CREATE, "b", "A", 60, {data_of({"192.0.2.1"})});
  *changes.Add() = change_of(Change::UPSERT, "c", "A", 0, {data_of({"192.0.2.1"})});
  *changes.Add() = change_of(Change::DELETE, "d", "A", 0, {data_of({"192.0.2.1"})});
  // Only the first change, a CREATE with TTL 0, makes this true.
  EXPECT_TRUE(does_changelist_include_unset_ttl(changes));
  add_minimum_ttl_to_record_sets_where_not_set(changes, 300);
  std::vector<std::uint32_t> ttls;
  for (const auto& c : changes) ttls.push_back(c.record_set().ttl());
  // Only the CREATE is filled in; the UPSERT and the DELETE keep 0.
  EXPECT_THAT(ttls, ElementsAre(300u, 60u, 0u, 0u));
  EXPECT_FALSE(does_changelist_include_unset_ttl(changes));

  Changes others;
  *others.Add() = change_of(Change::UPSERT, "c", "A", 0, {data_of({"192.0.2.1"})});
  *others.Add() = change_of(Change::DELETE, "d", "A", 0, {data_of({"192.0.2.1"})});
  // UPSERT and DELETE changes with TTL 0 never count, and neither does an empty list.
  EXPECT_FALSE(does_changelist_include_unset_ttl(others));
  EXPECT_FALSE(does_changelist_include_unset_ttl(Changes()));
}

}  // namespace
}  // namespace radedevor
