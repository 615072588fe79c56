/*
 * Tests ListRecordSets against a fake server that answers node.mget with a sequence of node items.
 * set_text flattens each streamed set into one string, so expected streams are plain string lists.
 * The cases cover grouping and order of sets, a client that reads late, zone ids with slashes or
 * of the wrong shape, failing nodes, error replies, and a zone that never ends.
 */
#include "radedevor/apis/dns/records.h"

#include <grpcpp/client_context.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/ccserver.h"
#include "testing/in_process_service.h"
#include "testing/stderr_capture.h"

namespace radedevor::apis::dns::records {
namespace {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using vevez::List;
using vevez::Table;

// One node.mget item as the fake server sends it; the zone is fixed at "zone.example.".
Table node_item(const std::string& name, List lines) {
  return Table{{"name", name}, {"zone", "zone.example."}, {"data", std::move(lines)}};
}

// "<name>|<ttl>|<rtype>|<fields of each record joined by ,>", the records joined by " / ".
std::string set_text(const v1alpha1::RecordSet& set) {
  std::string text = set.name() + "|" + std::to_string(set.ttl()) + "|" + set.rtype() + "|";
  for (int i = 0; i < set.data_size(); ++i) {
    if (i) text += " / ";
    for (int j = 0; j < set.data(i).fields_size(); ++j)
      text += (j ? "," : "") + set.data(i).fields(j);
    // A record's trailing ";" comment comes back as a property and is appended as " ;<comment>".
    if (set.data(i).has_quarvel_properties())
      text += " ;" + set.data(i).quarvel_properties().comment();
  }
  return text;
}

class RecordsServiceTest : public testutil::InProcessServiceTest<v1alpha1::Records, &add_service> {
 protected:
  // Reads the whole stream: each set as set_text gives it.
  grpc::Status list(const std::string& zone_id, std::vector<std::string>* sets) {
    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", nlohmann::json{{"channel", cc_.channel()}}.dump());
    v1alpha1::ListRecordSetsRequest request;
    request.set_zone_id(zone_id);
    // Sets read before a failure still land in `sets`, so callers can check what was sent before
    // it.
    auto reader = stub_->ListRecordSets(&context, request);
    v1alpha1::ListRecordSetsResponse response;
    while (reader->Read(&response)) sets->push_back(set_text(response.record_set()));
    return reader->Finish();
  }

  // Lists `zone_id` expecting the internal failure whose logged text holds
  // `logged`; gives the sets sent before it.
  std::vector<std::string> list_failing_internally(const std::string& zone_id,
                                                   const std::string& logged) {
    std::vector<std::string> sets;
    grpc::Status status;
    std::string log;
    {
      testutil::StderrCapture capture;
      status = list(zone_id, &sets);
      log = capture.text();
    }
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_THAT(status.error_message(), StartsWith("Internal error occurred - trace id: "));
    EXPECT_THAT(log, HasSubstr(logged));
    return sets;
  }

  testutil::CcServer cc_;
};

// The two NS lines are not adjacent yet form one set ahead of the A set. The apex comes back as an
// empty name, ns1.zone.example. as "ns1" relative to the zone, and the TXT quotes are dropped.
TEST_F(RecordsServiceTest, StreamsEachNodesSetsInOrder) {
  cc_.on("node.mget",
         testutil::sequence({
             node_item("@", List{"@ 3600 IN NS ns1.zone.example.", "@ 300 IN A 192.0.2.1 ; apex",
                                 "@ 3600 IN NS ns2.other.example."}),
             node_item("www", List{"www 60 IN TXT \"hello world\""}),
         }));
  std::vector<std::string> sets;
  grpc::Status status = list("v1/inner/zone.example.", &sets);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_THAT(sets, ElementsAre("|3600|NS|ns1 / ns2.other.example.", "|300|A|192.0.2.1 ;apex",
                                "www|60|TXT|hello world"));
  ASSERT_FALSE(cc_.received().empty());
  // The first request is node.mget, naming the zone and view split from the zone id.
  EXPECT_EQ(*cc_.received().front().table("_data"),
            (Table{{"type", "node.mget"}, {"zone", "zone.example."}, {"view", "inner"}}));
}

TEST_F(RecordsServiceTest, ClientThatReadsLateGetsEverySetInOrder) {
  // Enough nodes to fill several of the collected list's blocks; the client
  // reads one set, then pauses while the agent writes all it may.
  constexpr int NODES = 5000;
  // Each node holds one TXT set of 40 x characters, so the expected text is built in step.
  std::vector<Table> items;
  std::vector<std::string> expected;
  for (int i = 0; i < NODES; ++i) {
    const std::string name = "host-" + std::to_string(i);
    items.push_back(node_item(name, List{name + " 60 IN TXT \"" + std::string(40, 'x') + "\""}));
    expected.push_back(name + "|60|TXT|" + std::string(40, 'x'));
  }
  testutil::SequenceStyle batch;
  batch.batch = true;
  cc_.on("node.mget", testutil::sequence(std::move(items), batch));

  grpc::ClientContext context;
  context.AddMetadata("x-cl-credentials", nlohmann::json{{"channel", cc_.channel()}}.dump());
  v1alpha1::ListRecordSetsRequest request;
  request.set_zone_id("v1/default/zone.example.");
  auto reader = stub_->ListRecordSets(&context, request);
  v1alpha1::ListRecordSetsResponse response;
  // One set is read so the call is under way before the pause.
  ASSERT_TRUE(reader->Read(&response));
  std::vector<std::string> sets{set_text(response.record_set())};
  // Meanwhile the agent writes all that the buffers and the window take.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (reader->Read(&response)) sets.push_back(set_text(response.record_set()));
  // After the pause every one of the 5000 sets must still have arrived, in node order.
  const grpc::Status status = reader->Finish();
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(sets, expected);
}

TEST_F(RecordsServiceTest, ZoneWhoseNameHoldsASlashIsRead) {
  // An empty sequence; only the request's zone and view matter here.
  cc_.on("node.mget", testutil::sequence({}));
  std::vector<std::string> sets;
  grpc::Status status = list("v1/default/0/25.2.0.192.in-addr.arpa.", &sets);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_FALSE(cc_.received().empty());
  EXPECT_EQ(
      *cc_.received().front().table("_data"),
      (Table{{"type", "node.mget"}, {"zone", "0/25.2.0.192.in-addr.arpa."}, {"view", "default"}}));
}

TEST_F(RecordsServiceTest, ZoneWithoutNodesEndsAtOnce) {
  cc_.on("node.mget", testutil::sequence({}));
  std::vector<std::string> sets;
  grpc::Status status = list("v1/default/zone.example.", &sets);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_THAT(sets, IsEmpty());
}

// Sets of the node before the bad one are already sent; the bad node sends none of its own, and
// the node after it is never reached.
TEST_F(RecordsServiceTest, NodeThatFailsSendsNoneOfItsSets) {
  struct {
    const char* what;
    List lines;
    grpc::StatusCode code;
    std::string details;  // a prefix: internal failures end with a trace id
    std::string logged;   // what the log must say, when anything
  } cases[] = {
      {"rejected record data", List{"bad 60 IN A 192.0.2.9", "bad 60 IN MX 10"},
       grpc::StatusCode::INTERNAL, "Error occurred while parsing record 'bad 60 IN MX 10': ", ""},
      {"line of another name", List{"bad 60 IN A 192.0.2.9", "other 60 IN A 192.0.2.8"},
       grpc::StatusCode::INTERNAL, "Internal error occurred - trace id: ",
       "records should have same name (initial field) as the node"},
  };
  // The first case fails while parsing, so the caller sees the parser's message naming the line;
  // the second fails an internal check, so only the log holds its cause.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cc_.on("node.mget", testutil::sequence({node_item("good", List{"good 60 IN A 192.0.2.1"}),
                                            node_item("bad", c.lines),
                                            node_item("late", List{"late 60 IN A 192.0.2.2"})}));
    std::vector<std::string> sets;
    grpc::Status status;
    std::string log;
    {
      testutil::StderrCapture capture;
      status = list("v1/default/zone.example.", &sets);
      log = capture.text();
    }
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_THAT(status.error_message(), StartsWith(c.details));
    if (!c.logged.empty()) {
      EXPECT_THAT(log, HasSubstr(c.logged));
    }
    EXPECT_THAT(sets, ElementsAre("good|60|A|192.0.2.1"));
  }
}

TEST_F(RecordsServiceTest, WholeZoneIsReadBeforeTheFirstSetIsSent) {
  // The second item cannot be read; had the first node been streamed as it
  // arrived, its set would already be with the caller.
  cc_.on("node.mget", testutil::sequence({node_item("good", List{"good 60 IN A 192.0.2.1"}),
                                          Table{{"name", "late"}, {"zone", "zone.example."}}}));
  // The log names the missing "data" member of the second item, and the list is empty.
  EXPECT_THAT(list_failing_internally("v1/default/zone.example.", "\"data\""), IsEmpty());
}

// The server's error text reaches the caller as is, with UNKNOWN.
TEST_F(RecordsServiceTest, ErrorReplyToTheWalkIsUnknownWithTheServersText) {
  cc_.on("node.mget", testutil::reply_error("unknown zone"));
  std::vector<std::string> sets;
  grpc::Status status = list("v1/default/zone.example.", &sets);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "unknown zone");
  EXPECT_THAT(sets, IsEmpty());
}

// The fake server sends nodes without end; since no set is sent before the zone is fully read, the
// client gets nothing and its deadline ends the call.
TEST_F(RecordsServiceTest, ZoneWithoutEndStopsWhenTheClientsDeadlinePasses) {
  testutil::CcServerOptions options;
  options.secret = "c2EkusO3NMOlwQUd";
  testutil::CcServer cc(options);
  cc.on("node.mget", testutil::endless_sequence(node_item("n", List{"n 60 IN A 192.0.2.1"})));
  grpc::ClientContext context;
  context.AddMetadata("x-cl-credentials", nlohmann::json{{"channel", cc.channel()}}.dump());
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
  v1alpha1::ListRecordSetsRequest request;
  request.set_zone_id("v1/default/zone.example.");
  std::string log;
  {
    testutil::StderrCapture capture;
    auto reader = stub_->ListRecordSets(&context, request);
    v1alpha1::ListRecordSetsResponse response;
    // No set arrives, because the zone read never completes.
    EXPECT_FALSE(reader->Read(&response));
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    // Checks that the fake server saw its stream end after the deadline.
    EXPECT_TRUE(cc.wait_ended(1));
    // Waits for the handler to have ended, so that all it logged is here.
    server_->Shutdown();
    log = capture.text();
  }
  // Running out of time is not logged as an internal failure, and the channel's secret stays out
  // of the log.
  EXPECT_THAT(log, Not(HasSubstr("trace id")));
  EXPECT_THAT(log, Not(HasSubstr(*options.secret)));
}

// A two-part zone id fails as internal before any request reaches the server.
TEST_F(RecordsServiceTest, ZoneIdThatDoesNotParseSendsNothing) {
  EXPECT_THAT(
      list_failing_internally("v1/zone.example.", "Unexpected zone id received: v1/zone.example."),
      IsEmpty());
  EXPECT_THAT(cc_.received(), IsEmpty());
}

}  // namespace
}  // namespace radedevor::apis::dns::records
