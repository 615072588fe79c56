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

using tollvane::agent::dns::v1alpha1::Change;
using tollvane::agent::dns::v1alpha1::RecordData;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char ZONE[] = "zone.example.";
constexpr char VERSION[] = "9.18.0.0";

RecordData data_of(std::vector<std::string> fields, std::optional<std::string> comment = std::nullopt) {
  RecordData data;
  for (auto& field : fields) data.add_fields(field);
  if (comment) data.mutable_quarvel_properties()->set_comment(*comment);
  return data;
}

Change change_of(Change::Action action, const std::string& name, const std::string& rtype, std::uint32_t ttl,
                 std::vector<RecordData> data) {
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

  std::map<std::string, Node> nodes_ = {
      {"www", Node{"www", ZONE, {"www 300 IN A 192.0.2.1", "www 300 IN A 192.0.2.2 ; second", "www 60 IN TXT \"t\""}}},
      {"", Node{"@", ZONE, {"@ 0 IN MX 10 mail.zone.example."}}},
  };
  std::vector<std::string> looked_up_;
};

TEST_F(ChangesToZoneUpdateTest, CreateAndDeleteLines) {
  ZoneUpdate update = convert({
      change_of(Change::CREATE, "www", "A", 300, {data_of({"192.0.2.1"}, "web"), data_of({"192.0.2.9"}, "")}),
      change_of(Change::CREATE, "", "TXT", 0, {data_of({"say \"hi\"", "two"})}),
      change_of(Change::DELETE, "old", "MX", 600, {data_of({"10", "mail"}, "kept out of delete lines")}),
      change_of(Change::DELETE, "", "A", 0, {data_of({"192.0.2.7"})}),
  });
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
       change_of(Change::UPSERT, "www", "A", 300, {data_of({"192.0.2.1"}), data_of({"192.0.2.2"}, "second")}),
       {},
       {}},
      {"identical, TTL 0 takes the current one",
       change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.2"}, "second"), data_of({"192.0.2.1"})}),
       {},
       {}},
      {"new TTL replaces every record",
       change_of(Change::UPSERT, "www", "A", 900, {data_of({"192.0.2.1"}), data_of({"192.0.2.2"}, "second")}),
       {"www 900 A 192.0.2.1", "www 900 A 192.0.2.2 ;second"},
       {"www A 192.0.2.1", "www A 192.0.2.2"}},
      {"TTL 0: added lines carry the current TTL",
       change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.1"}), data_of({"192.0.2.3"})}),
       {"www 300 A 192.0.2.3"},
       {"www A 192.0.2.2"}},
      {"a comment added makes a record differ",
       change_of(Change::UPSERT, "www", "A", 300, {data_of({"192.0.2.1"}, "new"), data_of({"192.0.2.2"}, "second")}),
       {"www 300 A 192.0.2.1 ;new"},
       {"www A 192.0.2.1"}},
      {"an empty comment block differs from none",
       change_of(Change::UPSERT, "www", "A", 300, {data_of({"192.0.2.1"}, ""), data_of({"192.0.2.2"}, "second")}),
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZoneUpdate update = convert({c.change});
    EXPECT_EQ(lines(update.add), c.add);
    EXPECT_EQ(lines(update.remove), c.remove);
  }
}

TEST_F(ChangesToZoneUpdateTest, EveryUpsertReadsItsNodeInChangeOrder) {
  ZoneUpdate update = convert({
      change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.1"})}),
      change_of(Change::CREATE, "new", "A", 0, {data_of({"192.0.2.4"})}),
      change_of(Change::UPSERT, "", "MX", 0, {data_of({"10", "mail"})}),
      change_of(Change::UPSERT, "www", "A", 0, {data_of({"192.0.2.2"}, "second")}),
  });
  EXPECT_THAT(looked_up_, ElementsAre("www", "", "www"));
  // Both UPSERTs of www compare with the node as it was before the call.
  EXPECT_THAT(lines(update.add), ElementsAre("new A 192.0.2.4"));
  EXPECT_THAT(lines(update.remove), ElementsAre("www A 192.0.2.2", "www A 192.0.2.1"));
}

TEST_F(ChangesToZoneUpdateTest, UpsertOfATypeTheNodeLacksIsAnUnexpectedFailure) {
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
  EXPECT_THROW(convert({change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"})}),
                        change_of(Change::UPSERT, "www", "", 0, {data_of({"x"})})}),
               std::runtime_error);
  EXPECT_THAT(looked_up_, IsEmpty());
  EXPECT_THROW(convert({change_of(Change::UPSERT, "www", "CNAME", 0, {data_of({"a"}), data_of({"b"})})}), StatusError);
  EXPECT_THAT(looked_up_, IsEmpty());
  EXPECT_THROW(convert({change_of(Change::CREATE, "s", "SVCB", 0, {data_of({"1", "svc"})})}, "5.4.9.9"),
               StatusError);
  ZoneUpdate deleted = convert({change_of(Change::DELETE, "alias", "CNAME", 0, {data_of({"a"}), data_of({"b"})})});
  EXPECT_THAT(lines(deleted.remove), ElementsAre("alias CNAME a", "alias CNAME b"));
}

TEST_F(ChangesToZoneUpdateTest, UnknownActionAddsNothing) {
  ZoneUpdate update = convert({change_of(static_cast<Change::Action>(5), "www", "A", 0, {data_of({"192.0.2.1"})})});
  EXPECT_THAT(update.add, IsEmpty());
  EXPECT_THAT(update.remove, IsEmpty());
  EXPECT_THAT(looked_up_, IsEmpty());
}

TEST(MinimumTtlTest, OnlyCreateChangesWithoutTtlAreFilledIn) {
  Changes changes;
  *changes.Add() = change_of(Change::CREATE, "a", "A", 0, {data_of({"192.0.2.1"})});
  *changes.Add() = change_of(Change::CREATE, "b", "A", 60, {data_of({"192.0.2.1"})});
  *changes.Add() = change_of(Change::UPSERT, "c", "A", 0, {data_of({"192.0.2.1"})});
  *changes.Add() = change_of(Change::DELETE, "d", "A", 0, {data_of({"192.0.2.1"})});
  EXPECT_TRUE(does_changelist_include_unset_ttl(changes));
  add_minimum_ttl_to_record_sets_where_not_set(changes, 300);
  std::vector<std::uint32_t> ttls;
  for (const auto& c : changes) ttls.push_back(c.record_set().ttl());
  EXPECT_THAT(ttls, ElementsAre(300u, 60u, 0u, 0u));
  EXPECT_FALSE(does_changelist_include_unset_ttl(changes));

  Changes others;
  *others.Add() = change_of(Change::UPSERT, "c", "A", 0, {data_of({"192.0.2.1"})});
  *others.Add() = change_of(Change::DELETE, "d", "A", 0, {data_of({"192.0.2.1"})});
  EXPECT_FALSE(does_changelist_include_unset_ttl(others));
  EXPECT_FALSE(does_changelist_include_unset_ttl(Changes()));
}

}  // namespace
}  // namespace radedevor
