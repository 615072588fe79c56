/*
 * Tests CreateChanges against a fake server that answers version, node.get and zone.update-data
 * requests and records each request it receives. Each test builds a request with change_of and
 * request_of, then calls create or create_on. It then inspects the request order via requests(),
 * the update via update_sent, or the returned status. The cases cover TTL filling from the SOA
 * minimum, reads before the one write, failures that stop before any write, and texts rejected
 * before anything is sent.
 */
#include "radedevor/apis/dns/changes.h"

#include <grpcpp/client_context.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/ccserver.h"
#include "testing/in_process_service.h"
#include "testing/stderr_capture.h"

namespace radedevor::apis::dns::changes {
namespace {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testutil::CcPeer;
using vevez::List;
using vevez::Table;

// Parsed into view "inner" and zone "zone.example.", the two values each update carries.
constexpr char ZONE_ID[] = "v1/inner/zone.example.";
// The last SOA field, 300, is the minimum that a CREATE without a TTL takes.
constexpr char SOA_MINIMUM_300[] = "@ 3600 IN SOA ns1 hostmaster 7 3600 600 86400 300";
// Start of every internal failure's message; the trace id that follows it is also written to the
// log.
constexpr char INTERNAL_PREFIX[] = "Internal error occurred - trace id: ";

// Each inner vector holds one record's fields; a TTL of 0 counts as not set.
v1alpha1::Change change_of(v1alpha1::Change::Action action, const std::string& name,
                           const std::string& rtype, std::uint32_t ttl,
                           const std::vector<std::vector<std::string>>& records) {
  v1alpha1::Change change;
  change.set_action(action);
  auto* set = change.mutable_record_set();
  set->set_name(name);
  set->set_rtype(rtype);
  set->set_ttl(ttl);
  for (const auto& fields : records) {
    auto* data = set->add_data();
    for (const auto& f : fields) data->add_fields(f);
  }
  return change;
}

// All changes go to ZONE_ID unless another zone id is given.
v1alpha1::CreateChangesRequest request_of(std::vector<v1alpha1::Change> changes,
                                          std::string zone_id = ZONE_ID) {
  v1alpha1::CreateChangesRequest request;
  request.set_zone_id(zone_id);
  for (auto& c : changes) *request.add_changes() = c;
  return request;
}

// Answers "node.get" from a table of record lines by node name; a name
// without an entry gets an error reply.
testutil::CcHandler nodes_by_name(std::map<std::string, std::vector<std::string>> nodes) {
  // Copies the table into the handler, so it outlives the call that built it.
  return [nodes](CcPeer& peer, const Table& request) {
    const std::string name = *request.table("_data")->binary("name");
    auto it = nodes.find(name);
    if (it == nodes.end()) {
      peer.reply(request, {{"err", "not found"}});
      return;
    }
    List lines(it->second.begin(), it->second.end());
    // Echoes the asked name and answers for zone "zone.example." whatever the name.
    peer.reply(request, {{"name", name}, {"zone", "zone.example."}, {"data", lines}});
  };
}

class ChangesServiceTest : public testutil::InProcessServiceTest<v1alpha1::Changes, &add_service> {
 protected:
  void SetUp() override {
    InProcessServiceTest::SetUp();
    cc_.on("version", testutil::reply_with({{"version", "9.18.0.0"}}));
    cc_.on("zone.update-data", testutil::reply_with({}));
    cc_.on("node.get",
           nodes_by_name({{"@", {SOA_MINIMUM_300, "@ 3600 IN NS ns1.zone.example."}},
                          {"www", {"www 600 IN A 192.0.2.1", "www 600 IN A 192.0.2.2"}}}));
  }

  grpc::Status create(const v1alpha1::CreateChangesRequest& request) {
    return create_on(cc_, request);
  }
  // The credentials header names the fake server's channel, which is how a call reaches `cc`
  // rather than cc_.
  grpc::Status create_on(const testutil::CcServer& cc,
                         const v1alpha1::CreateChangesRequest& request) {
    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", nlohmann::json{{"channel", cc.channel()}}.dump());
    // The reply lands in response_, which later assertions read.
    return stub_->CreateChanges(&context, request, &response_);
  }

  // "<type>" of every request, with its "name" for node.get.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const Table& message : cc_.received()) {
      const Table& data = *message.table("_data");
      std::string type = *data.binary("type");
      // Adding the name makes the order of node reads visible, e.g. "node.get @" before "node.get
      // www".
      if (type == "node.get") type += " " + *data.binary("name");
      out.push_back(type);
    }
    return out;
  }

  // The "zone.update-data" request's members.
  Table update_sent() const { return update_sent_to(cc_); }
  static Table update_sent_to(const testutil::CcServer& cc) {
    for (const Table& message : cc.received()) {
      const Table& data = *message.table("_data");
      if (*data.binary("type") == "zone.update-data") return data;
    }
    // Reports the missing update as a test failure and returns an empty table, so the caller's
    // comparison fails too instead of crashing.
    ADD_FAILURE() << "no zone.update-data";
    return {};
  }

  testutil::CcServer cc_;
  v1alpha1::CreateChangesResponse response_;
};

TEST_F(ChangesServiceTest, ReadsWhatTheChangesNeedThenWritesOneUpdate) {
  auto request = request_of({
      change_of(v1alpha1::Change::CREATE, "new", "A", 0, {{"192.0.2.7"}}),
      change_of(v1alpha1::Change::UPSERT, "www", "A", 0, {{"192.0.2.1"}, {"192.0.2.3"}}),
      change_of(v1alpha1::Change::DELETE, "old", "TXT", 60, {{"bye now"}}),
      change_of(v1alpha1::Change::UPSERT, "", "NS", 0, {{"ns2"}}),
  });
  grpc::Status status = create(request);
  ASSERT_TRUE(status.ok()) << status.error_message() << " after "
                           << testing::PrintToString(requests());

  // The apex is read twice: once for the SOA minimum before the version, and once as the node of
  // the last UPSERT.
  EXPECT_THAT(requests(), ElementsAre("node.get @", "version", "node.get www", "node.get @",
                                      "zone.update-data"));
  EXPECT_EQ(update_sent(),
            (Table{{"type", "zone.update-data"},
                   {"name", "zone.example."},
                   {"view", "inner"},
                   {"add", List{"new 300 A 192.0.2.7", "www 600 A 192.0.2.3", "@ 3600 NS ns2"}},
                   {"delete", List{"www A 192.0.2.2", "old 60 TXT \"bye now\"", "@ NS ns1"}}}));

  EXPECT_EQ(response_.status(), v1alpha1::CreateChangesResponse::APPLIED);
  EXPECT_EQ(response_.id(), "");
  ASSERT_EQ(response_.changes_size(), 4);
  std::vector<std::uint32_t> ttls;
  for (const auto& change : response_.changes()) ttls.push_back(change.record_set().ttl());
  EXPECT_THAT(ttls, ElementsAre(300u, 0u, 60u, 0u)) << "only CREATE takes the zone's minimum";
  // The response equals the request byte for byte except the first change's TTL, so UPSERT TTLs
  // stay 0 even though their records were written at 600.
  auto echoed = request;
  echoed.mutable_changes(0)->mutable_record_set()->set_ttl(300);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(response_.changes(i).SerializeAsString(), echoed.changes(i).SerializeAsString());
}

// A CREATE with its own TTL and a DELETE at TTL 0 need no minimum, so no node.get is sent.
TEST_F(ChangesServiceTest, ApexIsReadOnlyForACreateWithoutTtl) {
  ASSERT_TRUE(
      create(request_of({change_of(v1alpha1::Change::CREATE, "a", "A", 60, {{"192.0.2.1"}}),
                         change_of(v1alpha1::Change::DELETE, "b", "A", 0, {{"192.0.2.1"}})}))
          .ok());
  EXPECT_THAT(requests(), ElementsAre("version", "zone.update-data"));
}

// Even with no changes the version is read and an update with empty add and delete lists is
// written.
TEST_F(ChangesServiceTest, EmptyChangeListStillAsksVersionAndWritesEmptyLists) {
  ASSERT_TRUE(create(request_of({})).ok());
  EXPECT_THAT(requests(), ElementsAre("version", "zone.update-data"));
  EXPECT_EQ(update_sent(), (Table{{"type", "zone.update-data"},
                                  {"name", "zone.example."},
                                  {"view", "inner"},
                                  {"add", List{}},
                                  {"delete", List{}}}));
  EXPECT_EQ(response_.status(), v1alpha1::CreateChangesResponse::APPLIED);
  EXPECT_EQ(response_.changes_size(), 0);
}

// Each case gives an apex that yields no usable minimum; the CREATE is then written without a TTL
// field and answered at 0.
TEST_F(ChangesServiceTest, CreateKeepsTtlZeroWhenTheApexGivesNoMinimum) {
  struct {
    const char* what;
    testutil::CcHandler apex;
  } cases[] = {
      {"no SOA", nodes_by_name({{"@", {"@ 3600 IN NS ns1"}}})},
      {"minimum 0", nodes_by_name({{"@", {"@ 3600 IN SOA ns1 hostmaster 7 3600 600 86400 0"}}})},
      {"error reply", testutil::reply_error("not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake server per case, so requests from earlier cases do not reach update_sent_to.
    testutil::CcServer cc;
    cc.on("version", testutil::reply_with({{"version", "9.18.0.0"}}));
    cc.on("zone.update-data", testutil::reply_with({}));
    cc.on("node.get", c.apex);
    grpc::Status status = create_on(
        cc, request_of({change_of(v1alpha1::Change::CREATE, "a", "A", 0, {{"192.0.2.1"}})}));
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(*update_sent_to(cc).list("add"), List{"a A 192.0.2.1"});
    EXPECT_EQ(response_.changes(0).record_set().ttl(), 0u);
  }
}

// Each case fails at a different step before the write: node lookup, record matching, the version
// check, record validation, the version request, the SOA read or zone id parsing.
TEST_F(ChangesServiceTest, FailuresEndTheCallBeforeAnythingIsWritten) {
  const std::string svcb_text =
      "The record type \"SVCB\" is only supported on RadeDevor version 5.5.0.0 or later";
  struct {
    const char* what;
    std::vector<v1alpha1::Change> changes;
    std::string zone_id;
    std::string version_reply;  // empty: an error reply "down"
    grpc::StatusCode code;
    std::string details;  // INTERNAL_PREFIX: any trace id
    std::string logged;   // for internal failures: what the log says besides the trace id
  } cases[] = {
      {"UPSERT of a node the server does not find",
       {change_of(v1alpha1::Change::UPSERT, "gone", "A", 0, {{"192.0.2.1"}})},
       ZONE_ID,
       "9.18.0.0",
       grpc::StatusCode::UNKNOWN,
       "not found",
       ""},
      {"UPSERT of a type the node lacks",
       {change_of(v1alpha1::Change::UPSERT, "www", "MX", 0, {{"10", "mx"}})},
       ZONE_ID,
       "9.18.0.0",
       grpc::StatusCode::INTERNAL,
       INTERNAL_PREFIX,
       "Unable to modify record set \"www\" because it could not be found"},
      {"SVCB on an old server",
       {change_of(v1alpha1::Change::CREATE, "s", "SVCB", 60, {{"1", "svc"}})},
       ZONE_ID,
       "5.4.9.9",
       grpc::StatusCode::INTERNAL,
       svcb_text,
       ""},
      {"CNAME of two records",
       {change_of(v1alpha1::Change::CREATE, "c", "CNAME", 60, {{"a"}, {"b"}})},
       ZONE_ID,
       "9.18.0.0",
       grpc::StatusCode::FAILED_PRECONDITION,
       "The CNAME record set c must only contain a single record",
       ""},
      {"change without data",
       {change_of(v1alpha1::Change::DELETE, "x", "A", 0, {})},
       ZONE_ID,
       "9.18.0.0",
       grpc::StatusCode::INTERNAL,
       INTERNAL_PREFIX,
       "Change is missing record data"},
      {"error reply to version", {}, ZONE_ID, "", grpc::StatusCode::UNKNOWN, "down", ""},
      {"apex with two SOA records",
       {change_of(v1alpha1::Change::CREATE, "a", "A", 0, {{"192.0.2.1"}})},
       ZONE_ID,
       "9.18.0.0",
       grpc::StatusCode::INTERNAL,
       INTERNAL_PREFIX,
       "Expect a single SOA record within record set"},
      {"zone id of two parts",
       {},
       "v1/zone.example.",
       "9.18.0.0",
       grpc::StatusCode::INTERNAL,
       INTERNAL_PREFIX,
       "Unexpected zone id received: v1/zone.example."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::CcServer cc;
    cc.on("version", c.version_reply.empty()
                         ? testutil::reply_error("down")
                         : testutil::reply_with({{"version", c.version_reply}}));
    cc.on("node.get",
          nodes_by_name(
              {{"www", {"www 600 IN A 192.0.2.1"}},
               {"@", {SOA_MINIMUM_300, "@ 60 IN SOA ns2 hostmaster 8 3600 600 86400 60"}}}));
    cc.on("zone.update-data", testutil::reply_with({}));
    grpc::Status status;
    std::string log;
    {
      testutil::StderrCapture capture;
      status = create_on(cc, request_of(c.changes, c.zone_id));
      log = capture.text();
    }
    EXPECT_EQ(status.error_code(), c.code);
    // Internal failures hide their cause from the caller: the message carries only a trace id, and
    // the log line with that id holds the cause.
    if (c.details == INTERNAL_PREFIX) {
      EXPECT_THAT(status.error_message(), StartsWith(INTERNAL_PREFIX));
      const std::string trace_id =
          status.error_message().substr(std::string(INTERNAL_PREFIX).size());
      EXPECT_THAT(log, HasSubstr("trace id: " + trace_id));
      EXPECT_THAT(log, HasSubstr(c.logged));
    } else {
      EXPECT_EQ(status.error_message(), c.details);
    }
    // Whatever step failed, no zone.update-data request reached the server.
    for (const Table& message : cc.received()) {
      EXPECT_NE(*message.table("_data")->binary("type"), "zone.update-data");
    }
  }
}

// Names or record data that would add fields or lines to the text line sent for a record are
// rejected with INVALID_ARGUMENT, even when a valid change comes first.
TEST_F(ChangesServiceTest, TextsThatWouldBendTheRecordLineSendNothing) {
  struct {
    const char* what;
    v1alpha1::Change change;
    std::string details;
  } cases[] = {
      {"a name that carries a record",
       change_of(v1alpha1::Change::CREATE, "harmless 300 A 192.0.2.66 ;", "A", 0, {{"192.0.2.1"}}),
       "Record set name \"harmless 300 A 192.0.2.66 ;\" is not one DNS name: not one name: a blank, quote, "
       "parenthesis or \";\" stands in it unescaped"},
      {"data that carries a second line",
       change_of(v1alpha1::Change::UPSERT, "www", "A", 0, {{"192.0.2.1\nevil 300 A 192.0.2.66"}}),
       "Record data \"192.0.2.1\\nevil 300 A 192.0.2.66\" of record set \"www\" is not one A record: it holds "
       "the control character \\010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::CcServer cc;
    grpc::Status status = create_on(
        cc,
        request_of({change_of(v1alpha1::Change::CREATE, "ok", "A", 0, {{"192.0.2.1"}}), c.change}));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), c.details);
    EXPECT_TRUE(cc.received().empty()) << "not even the version or the minimum TTL is asked for";
  }
}

// The first two parts of the zone id are split off; the rest, slash included, is the zone name
// "0/25.2.0.192.in-addr.arpa.".
TEST_F(ChangesServiceTest, ZoneWhoseNameHoldsASlashIsUpdated) {
  ASSERT_TRUE(
      create(request_of({change_of(v1alpha1::Change::CREATE, "1", "PTR", 60, {{"host.example."}})},
                        "v1/default/0/25.2.0.192.in-addr.arpa."))
          .ok());
  EXPECT_EQ(update_sent(), (Table{{"type", "zone.update-data"},
                                  {"name", "0/25.2.0.192.in-addr.arpa."},
                                  {"view", "default"},
                                  {"add", List{"1 60 PTR host.example."}},
                                  {"delete", List{}}}));
}

// A failed write is UNKNOWN, with the server's text after "Unable to update zone: ".
TEST_F(ChangesServiceTest, ErrorReplyToTheUpdateIsUnknownWithTheServersText) {
  cc_.on("zone.update-data", testutil::reply_error("bad record"));
  grpc::Status status =
      create(request_of({change_of(v1alpha1::Change::CREATE, "a", "A", 60, {{"192.0.2.1"}})}));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "Unable to update zone: bad record");
}

}  // namespace
}  // namespace radedevor::apis::dns::changes
