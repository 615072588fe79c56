/*
 * Tests ZonesService through an in-process gRPC stub whose agent talks to a CcServer, which
 * records every request it receives and answers through handlers registered per request type. Each
 * case registers handlers with cc().on and calls through stub_ with a context whose credentials
 * name the CcServer's channel. It then checks the gRPC status, the reply, and the exact `_data` of
 * every request sent. Loops call fresh_server so handlers and recorded requests do not leak
 * between cases. Many cases assert that refused input produces no request at all, so validation
 * must stay ahead of every facade call.
 */
#include "radedevor/apis/dns/zones.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "radedevor/utils/struct_json.h"
#include "testing/ccserver.h"
#include "testing/in_process_service.h"
#include "testing/stderr_capture.h"
#include "vevez/message.h"

namespace radedevor::apis::dns::zones {
namespace {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;

using json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::CcServer;
using vevez::List;
using vevez::Table;
using vevez::Value;

constexpr char SOA_LINE[] =
    "@ 3600 SOA primary.zoneward.invalid hostmaster 2006053101 600 120 3600000 300";
constexpr char NS_LINE[] = "@ 3600 NS ns.zoneward.invalid";

// Builds a vevez List of text values, e.g. texts({"any"}) for a one-item list option.
List texts(std::initializer_list<const char*> items) {
  List out;
  for (const char* item : items) out.emplace_back(item);
  return out;
}

// A "zone.get" reply or "zone.mget" item.
Table zone_table(std::string name, std::string view, std::string type, Table options = {}) {
  // Options are set after the three fixed members, so an option of the same key replaces one of
  // them.
  Table out{{"name", name}, {"view", view}, {"zone-type", type}};
  for (auto& [key, value] : options) out.set(key, value);
  return out;
}

// Ignores member order, which a Struct does not keep.
nlohmann::json unordered(const google::protobuf::Struct& value) {
  // Round-tripping through a plain nlohmann::json compares objects regardless of member order.
  return nlohmann::json::parse(pb_struct_to_dict(value).dump());
}

class ZonesTest : public testutil::InProcessServiceTest<v1alpha1::Zones, &add_service> {
 protected:
  // A fresh context per call, since a grpc::ClientContext cannot be reused. The credentials header
  // carries the channel of whichever CcServer cc_ holds at that moment, so fresh_server must come
  // before call_context.
  std::unique_ptr<grpc::ClientContext> call_context() {
    auto context = std::make_unique<grpc::ClientContext>();
    context->AddMetadata("x-cl-credentials", json{{"channel", cc().channel()}}.dump());
    return context;
  }

  // The `_data` of every request the stand-in received, "next" requests of
  // walks left out.
  std::vector<Table> requests() const {
    std::vector<Table> out;
    // Each recorded message wraps its request in `_data`; the method assumes every message has a
    // `_data` table with a "type".
    for (const Table& message : cc_->received()) {
      const Table& data = *message.table("_data");
      if (*data.binary("type") != "next") out.push_back(data);
    }
    return out;
  }

  // Wraps the Zone in a CreateZoneRequest and sends it with its own fresh context.
  grpc::Status create(const v1alpha1::Zone& zone, v1alpha1::CreateZoneResponse* response) {
    v1alpha1::CreateZoneRequest request;
    *request.mutable_zone() = zone;
    return stub_->CreateZone(call_context().get(), request, response);
  }

  grpc::Status update(const v1alpha1::Zone& zone, v1alpha1::UpdateZoneResponse* response) {
    v1alpha1::UpdateZoneRequest request;
    *request.mutable_zone() = zone;
    return stub_->UpdateZone(call_context().get(), request, response);
  }

  CcServer& cc() { return *cc_; }
  // A stand-in with no handlers and nothing received, for the next case.
  void fresh_server() { cc_ = std::make_unique<CcServer>(); }

  // Built with the fixture; fresh_server replaces it, dropping the earlier handlers and received
  // list.
  std::unique_ptr<CcServer> cc_ = std::make_unique<CcServer>();
};

// A request Zone carrying only a dns_name and metadata, as most create and update cases use.
v1alpha1::Zone request_zone(const std::string& dns_name, const json& metadata) {
  v1alpha1::Zone zone;
  zone.set_dns_name(dns_name);
  *zone.mutable_metadata() = dict_to_pb_struct(metadata);
  return zone;
}

void expect_internal(const grpc::Status& status) {
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  // The message carries only a trace id, so INTERNAL cases check the prefix alone.
  EXPECT_THAT(status.error_message(), StartsWith("Internal error occurred - trace id: "));
}

TEST_F(ZonesTest, ListZonesSendsViewsThenEachZone) {
  // testutil::sequence answers a walk with the given items in order.
  cc().on("view.mget",
          testutil::sequence({Table{{"name", "default"}}, Table{{"name", "internal"}}}));
  testutil::CcHandler default_zones = testutil::sequence(
      {zone_table("a.example", "default", "master", Table{{"allow-update", texts({"any"})}}),
       zone_table("fwd.example.", "default", "forward")});
  testutil::CcHandler internal_zones = testutil::sequence(
      {zone_table("b.example.", "internal", "slave",
                  Table{{"masters", List{List{Value("addrport"), Value("192.0.2.1#53")},
                                         Value("192.0.2.2#5353")}}})});
  // Dispatches on the view in the request, so each view's walk gets its own zones.
  cc().on("zone.mget", [&](testutil::CcPeer& peer, const Table& request) {
    (*request.table("_data")->binary("view") == "default" ? default_zones : internal_zones)(
        peer, request);
  });

  auto context = call_context();
  auto reader = stub_->ListZones(context.get(), v1alpha1::ListZonesRequest());
  std::vector<v1alpha1::ListZonesResponse> messages;
  for (v1alpha1::ListZonesResponse message; reader->Read(&message);) messages.push_back(message);
  grpc::Status status = reader->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();

  // Three messages: the views, a.example and b.example. The forward zone in the default view
  // yields none.
  ASSERT_EQ(messages.size(), 3u);
  ASSERT_TRUE(messages[0].has_metadata());
  // The view named "default" is reported as "" in the views list.
  EXPECT_EQ(pb_struct_to_dict(messages[0].metadata()),
            json::parse(R"({"views": ["", "internal"]})"));

  const v1alpha1::Zone& a = messages[1].zone();
  // "a.example" read without a trailing dot gets one in the id and dns_name.
  EXPECT_EQ(a.id(), "v1/default/a.example.");
  EXPECT_EQ(a.dns_name(), "a.example.");
  EXPECT_EQ(unordered(a.metadata()),
            nlohmann::json::parse(R"({"view": "default", "type": "master", "$exists": true,
                                      "allow-update": ["any"]})"));
  // The default view appears as "" in quarvel_properties as well.
  EXPECT_EQ(a.quarvel_properties().view(), "");
  EXPECT_EQ(a.quarvel_properties().zone_type(), "Master");
  EXPECT_TRUE(a.quarvel_properties().dynamic());

  const v1alpha1::Zone& b = messages[2].zone();
  EXPECT_EQ(b.id(), "v1/internal/b.example.");
  EXPECT_EQ(unordered(b.metadata()),
            nlohmann::json::parse(R"({"view": "internal", "type": "slave", "$exists": true,
                                      "masters": ["addrport 192.0.2.1#53", "192.0.2.2#5353"]})"));
  EXPECT_EQ(b.quarvel_properties().view(), "internal");
  // The nested "addrport" entry's primary keeps only the address, dropping "#53", while a plain
  // entry stays as given with its port.
  EXPECT_THAT(b.quarvel_properties().primaries(), ElementsAre("192.0.2.1", "192.0.2.2#5353"));

  // view.mget appears twice: once for the views message and once more before the zone walk, which
  // then sends zone.mget for each view in turn.
  EXPECT_EQ(requests(), (std::vector<Table>{{{"type", "view.mget"}},
                                            {{"type", "view.mget"}},
                                            {{"type", "zone.mget"}, {"view", "default"}},
                                            {{"type", "zone.mget"}, {"view", "internal"}}}));
}

TEST_F(ZonesTest, ListZonesErrorRepliesEndTheStreamAsUnknown) {
  struct Case {
    bool views_fail;
    std::size_t messages;
  } cases[] = {{true, 0}, {false, 1}};
  for (const Case& c : cases) {
    fresh_server();
    cc().on("view.mget", c.views_fail ? testutil::reply_error("no views today")
                                      : testutil::sequence({Table{{"name", "default"}}}));
    cc().on("zone.mget", testutil::reply_error("no views today"));
    auto context = call_context();
    auto reader = stub_->ListZones(context.get(), v1alpha1::ListZonesRequest());
    std::size_t count = 0;
    for (v1alpha1::ListZonesResponse message; reader->Read(&message);) ++count;
    grpc::Status status = reader->Finish();
    // An error reply with no mapping ends the call as UNKNOWN, with the server's text as the
    // message.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(status.error_message(), "no views today");
    EXPECT_EQ(count, c.messages);
  }
}

TEST_F(ZonesTest, GetZoneReadsTheZoneOfTheId) {
  cc().on("zone.get",
          testutil::reply_with(zone_table(
              "zone.example", "internal", "slave",
              Table{{"masters", List{List{Value("addrport-key"), texts({"192.0.2.1#53", "k1"})}}},
                    {"conf-template", "tpl"}})));
  v1alpha1::GetZoneRequest request;
  request.set_zone_id("v1/internal/zone.example.");
  v1alpha1::GetZoneResponse response;
  grpc::Status status = stub_->GetZone(call_context().get(), request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.zone().id(), "v1/internal/zone.example.");
  EXPECT_EQ(unordered(response.zone().metadata()),
            nlohmann::json::parse(R"({"view": "internal", "type": "slave", "$exists": true,
                                      "masters": ["addrport-key 192.0.2.1#53 k1"], "conf-template": "tpl."})"));
  // The primary is the address alone, without the "#53" port or the key "k1".
  EXPECT_THAT(response.zone().quarvel_properties().primaries(), ElementsAre("192.0.2.1"));
  // The request uses the id's view and qualified name exactly as they appear in the id.
  EXPECT_EQ(requests(),
            (std::vector<Table>{
                {{"type", "zone.get"}, {"name", "zone.example."}, {"view", "internal"}}}));
}

TEST_F(ZonesTest, GetZoneFailures) {
  cc().on("zone.get", [](testutil::CcPeer& peer, const Table& request) {
    const std::string& name = *request.table("_data")->binary("name");
    if (name == "fwd.example.") {
      peer.reply(request, zone_table(name, "default", "forward"));
    } else {
      // Every name other than fwd.example. gets an error reply with the detail "not found".
      peer.send(vevez::error(request, "not found"));
    }
  });
  v1alpha1::GetZoneResponse response;
  v1alpha1::GetZoneRequest request;

  request.set_zone_id("v1/default/missing.example.");
  grpc::Status status = stub_->GetZone(call_context().get(), request, &response);
  // GetZone does not map "not found" as DeleteZone does, so it stays UNKNOWN.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "not found");

  // A zone the agent has no model of cannot be returned.
  request.set_zone_id("v1/default/fwd.example.");
  expect_internal(stub_->GetZone(call_context().get(), request, &response));
  const std::size_t sent = requests().size();
  // Two zone.get requests so far: one for missing.example. and one for fwd.example., both of which
  // reached the server.
  EXPECT_EQ(sent, 2u);

  // Ids with a missing view, with no version prefix, or empty are refused and logged before any
  // request.
  for (const char* id : {"v1/zone.example.", "zone.example.", ""}) {
    testutil::StderrCapture capture;
    request.set_zone_id(id);
    expect_internal(stub_->GetZone(call_context().get(), request, &response));
    EXPECT_THAT(capture.text(), HasSubstr(std::string("Unexpected zone id received: ") + id));
  }
  // The malformed ids added no requests to the two already counted.
  EXPECT_EQ(requests().size(), sent);
}

TEST_F(ZonesTest, CreateMasterZoneAddsItThenItsRecords) {
  cc().on("zone.add", testutil::reply_with({}));
  cc().on("zone.update-data", testutil::reply_with({}));
  const json metadata = json::parse(R"({"type": "master", "view": "internal", "conf-template": null,
                                        "notify": "inherited from template / default",
                                        "allow-transfer": ["!addrpat 10.0.0.0/8", "any"],
                                        "records": "www 300 A 192.0.2.1\nbad A 192.0.2.2\n@ 60 NS ns1"})");
  v1alpha1::CreateZoneResponse response;
  grpc::Status status = create(request_zone("zone.example", metadata), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();

  const Table zone_add{
      {"type", "zone.add"},
      {"name", "zone.example"},
      {"view", "internal"},
      {"zone-type", "master"},
      {"allow-transfer", List{List{Value("!addrpat"), Value("10.0.0.0/8")}, Value("any")}}};
  const Table update_data{{"type", "zone.update-data"},
                          {"name", "zone.example."},
                          {"view", "internal"},
                          {"add", texts({"www 300 A 192.0.2.1", "@ 60 NS ns1", SOA_LINE})},
                          {"delete", List{}}};
  EXPECT_EQ(requests(), (std::vector<Table>{zone_add, update_data}));

  const v1alpha1::Zone& zone = response.zone();
  EXPECT_EQ(zone.id(), "v1/internal/zone.example.");
  EXPECT_EQ(zone.dns_name(), "zone.example.");
  json echoed = metadata;
  echoed["$exists"] = true;
  // The reply metadata is the request's own metadata plus "$exists", not anything read from the
  // server.
  EXPECT_EQ(unordered(zone.metadata()), nlohmann::json::parse(echoed.dump()));
  EXPECT_EQ(zone.quarvel_properties().view(), "internal");
  EXPECT_EQ(zone.quarvel_properties().zone_type(), "Master");
  EXPECT_TRUE(zone.quarvel_properties().primaries().empty());
}

TEST_F(ZonesTest, CreateMasterZoneWithoutRecordsGetsPlaceholders) {
  cc().on("zone.add", testutil::reply_with({}));
  cc().on("zone.update-data", testutil::reply_with({}));
  v1alpha1::CreateZoneResponse response;
  ASSERT_TRUE(create(request_zone("a.example.",
                                  {{"type", "master"}, {"view", "default"}, {"$exists", false}}),
                     &response)
                  .ok());
  EXPECT_EQ(requests(), (std::vector<Table>{{{"type", "zone.add"},
                                             {"name", "a.example."},
                                             {"view", "default"},
                                             {"zone-type", "master"}},
                                            {{"type", "zone.update-data"},
                                             {"name", "a.example."},
                                             {"view", "default"},
                                             {"add", texts({SOA_LINE, NS_LINE})},
                                             {"delete", List{}}}}));
  EXPECT_EQ(pb_struct_to_dict(response.zone().metadata())["$exists"], true);
  // The default view maps to "" in the reply's properties.
  EXPECT_EQ(response.zone().quarvel_properties().view(), "");
}

TEST_F(ZonesTest, CreateSlaveZoneFromPropertiesSendsNoRecords) {
  cc().on("zone.add", testutil::reply_with({}));
  v1alpha1::Zone zone;
  zone.set_dns_name("s.example");
  // Here the zone is described only through quarvel_properties, with no metadata.
  zone.mutable_quarvel_properties()->set_zone_type("Slave");
  zone.mutable_quarvel_properties()->add_primaries("192.0.2.1");
  zone.mutable_quarvel_properties()->add_primaries("addrport 192.0.2.2#53");
  v1alpha1::CreateZoneResponse response;
  grpc::Status status = create(zone, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(requests(),
            (std::vector<Table>{{{"type", "zone.add"},
                                 {"name", "s.example"},
                                 {"view", "default"},
                                 {"masters", texts({"192.0.2.1", "addrport 192.0.2.2#53"})}}}));
  EXPECT_EQ(response.zone().id(), "v1/default/s.example.");
  // With no request metadata, the reply metadata is just "$exists".
  EXPECT_EQ(pb_struct_to_dict(response.zone().metadata()), json::parse(R"({"$exists": true})"));
  EXPECT_EQ(response.zone().quarvel_properties().zone_type(), "Slave");
  EXPECT_THAT(response.zone().quarvel_properties().primaries(),
              ElementsAre("192.0.2.1", "192.0.2.2"));
}

TEST_F(ZonesTest, CreateZoneErrorReplies) {
  struct Case {
    std::string error;
    grpc::StatusCode code;
    std::string details;
  } cases[] = {
      {"exists", grpc::StatusCode::ALREADY_EXISTS, "Zone already exists"},
      {"unknown view", grpc::StatusCode::FAILED_PRECONDITION,
       "Unable to create zone because view nowhere does not exist"},
      {"exists already", grpc::StatusCode::UNKNOWN, "exists already"},
      {"", grpc::StatusCode::UNKNOWN, "unknown error"},
  };
  for (const Case& c : cases) {
    fresh_server();
    cc().on("zone.add", testutil::reply_error(c.error));
    v1alpha1::CreateZoneResponse response;
    grpc::Status status =
        create(request_zone("a.example", {{"type", "template"}, {"view", "nowhere"}}), &response);
    EXPECT_EQ(status.error_code(), c.code) << c.error;
    EXPECT_EQ(status.error_message(), c.details) << c.error;
  }
}

TEST_F(ZonesTest, CreateZoneKeepsTheZoneWhenItsRecordsFail) {
  cc().on("zone.add", testutil::reply_with({}));
  cc().on("zone.update-data", testutil::reply_error("bad record"));
  v1alpha1::CreateZoneResponse response;
  grpc::Status status =
      create(request_zone("a.example", {{"type", "master"}, {"view", "default"}}), &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  // The record failure is wrapped with "Unable to update zone: ".
  EXPECT_EQ(status.error_message(), "Unable to update zone: bad record");
  // Two requests and no deletion: the zone added by zone.add is left in place.
  ASSERT_EQ(requests().size(), 2u);
}

TEST_F(ZonesTest, CreateZoneRefusedBeforeAnythingIsSent) {
  struct Case {
    json metadata;
    grpc::StatusCode code;
    std::string details;
  } cases[] = {
      {{{"type", "master"}},
       grpc::StatusCode::INVALID_ARGUMENT,
       "Schema validation failed with the message: "},
      {{{"type", "master"}, {"view", 7}},
       grpc::StatusCode::INVALID_ARGUMENT,
       "Schema validation failed with the message: "},
      {{{"type", "master"}, {"view", "default"}, {"name", "other.example"}},
       grpc::StatusCode::INVALID_ARGUMENT,
       "Zone metadata must not have the member name"},
      {{{"type", "slave"}, {"view", "default"}},
       grpc::StatusCode::INTERNAL,
       "Internal error occurred - trace id: "},
      // An empty list must reach the schema as a list, which it refuses for "masters".
      {{{"type", "slave"}, {"view", "default"}, {"masters", json::array()}},
       grpc::StatusCode::INVALID_ARGUMENT,
       "Schema validation failed with the message: "},
  };
  cc().on("zone.add", testutil::reply_with({}));
  for (const Case& c : cases) {
    v1alpha1::CreateZoneResponse response;
    grpc::Status status = create(request_zone("a.example", c.metadata), &response);
    EXPECT_EQ(status.error_code(), c.code) << c.metadata.dump();
    EXPECT_THAT(status.error_message(), StartsWith(c.details)) << c.metadata.dump();
  }
  // An empty Zone whose only content is the unhandled type "Forward".
  v1alpha1::Zone bad_type;
  bad_type.mutable_quarvel_properties()->set_zone_type("Forward");
  v1alpha1::CreateZoneResponse response;
  expect_internal(create(bad_type, &response));
  // No case reached the server, although zone.add was answered.
  EXPECT_TRUE(requests().empty());
}

// Three labels of 63 bytes and one of `last`: 194 + `last` bytes in wire
// form, length bytes and the root's included. 61 makes 255, the most a DNS
// name holds.
std::string long_name(std::size_t last) {
  const std::string label63(63, 'a');
  return label63 + "." + label63 + "." + label63 + "." + std::string(last, 'b') + ".";
}

TEST_F(ZonesTest, ZoneNameThatIsNotOneDnsNameIsRefusedBeforeAnythingIsSent) {
  using namespace std::string_literals;
  struct Case {
    std::string label;
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      // The status details are cut long before the reason.
      {"1 MB", std::string(1 << 20, 'a'), ""},
      {"label of 64 bytes", std::string(64, 'a') + ".example.", "label longer than 63 bytes"},
      {"256 bytes in wire form", long_name(62), "zone name longer than 255 bytes"},
      {"NUL", "a\0b.example."s, "it holds the control character \\000"},
      {"line feed", "a.example.\nb", "it holds the control character \\010"},
      {"two dots", "..", "empty label"},
      {"empty label inside", "a..example.", "empty label"},
      {"leading dot", ".example.", "empty label"},
      {"blank", "a example.", "not one name"},
  };
  // Handlers for zone.add and zone.update are in place, so the empty requests() at the end shows
  // that both create and update refuse each name on their own.
  cc().on("zone.add", testutil::reply_with({}));
  cc().on("zone.update", testutil::reply_with({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const v1alpha1::Zone zone = request_zone(c.name, {{"type", "master"}, {"view", "default"}});
    v1alpha1::CreateZoneResponse created;
    grpc::Status status = create(zone, &created);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_THAT(status.error_message(), StartsWith("Zone name \""));
    EXPECT_THAT(status.error_message(), HasSubstr(c.reason));
    v1alpha1::UpdateZoneResponse updated;
    status = update(zone, &updated);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    // Update refuses the same names with the same reasons.
    EXPECT_THAT(status.error_message(), HasSubstr(c.reason));
  }
  EXPECT_TRUE(requests().empty());
}

// The name goes out as it was given, and fully qualified to name the zone.
TEST_F(ZonesTest, ZoneNamesAtTheBoundsAndTheRootAreCreated) {
  struct Case {
    std::string name;
    std::string qualified;
  };
  const Case cases[] = {
      {".", "."},
      {"zone.example", "zone.example."},
      {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example."},
      {long_name(61), long_name(61)},
      {"0/25.2.0.192.in-addr.arpa", "0/25.2.0.192.in-addr.arpa."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_server();
    cc().on("zone.add", testutil::reply_with({}));
    cc().on("zone.update-data", testutil::reply_with({}));
    v1alpha1::CreateZoneResponse response;
    grpc::Status status =
        create(request_zone(c.name, {{"type", "master"}, {"view", "default"}}), &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(
        requests(),
        (std::vector<Table>{
            {{"type", "zone.add"}, {"name", c.name}, {"view", "default"}, {"zone-type", "master"}},
            {{"type", "zone.update-data"},
             {"name", c.qualified},
             {"view", "default"},
             {"add", texts({SOA_LINE, NS_LINE})},
             {"delete", List{}}}}));
    EXPECT_EQ(response.zone().id(), "v1/default/" + c.qualified);
  }
}

TEST_F(ZonesTest, MetadataMembersStartingWithUnderscoreAreRefused) {
  const json hostile = {{"type", "zone.delete"}, {"name", "victim.example."}, {"view", "default"}};
  for (const char* member : {"_data", "_ctrl", "_x"}) {
    SCOPED_TRACE(member);
    const json metadata = {{"type", "master"}, {"view", "default"}, {member, hostile}};
    v1alpha1::CreateZoneResponse created;
    grpc::Status status = create(request_zone("a.example", metadata), &created);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(),
              std::string("Zone metadata must not have the member ") + member);
    v1alpha1::UpdateZoneResponse updated;
    status = update(request_zone("a.example", metadata), &updated);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(),
              std::string("Zone metadata must not have the member ") + member);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(ZonesTest, CallWhoseClientHasGoneClosesItsSession) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "past its deadline");
    fresh_server();
    // zone.get is never answered, so the call blocks until the client gives up.
    cc().on("zone.get", testutil::no_reply());
    auto context = call_context();
    std::thread client;
    if (cancel) {
      client = std::thread([&] {
        // Cancels only after the server has received the request, so the cancel lands while the
        // call is waiting for its reply.
        cc().wait_received(1);
        context->TryCancel();
      });
    } else {
      // Without cancelling, the one-second deadline ends the call.
      context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
    }
    v1alpha1::GetZoneRequest request;
    request.set_zone_id("v1/default/zone.example.");
    v1alpha1::GetZoneResponse response;
    grpc::Status status = stub_->GetZone(context.get(), request, &response);
    if (client.joinable()) client.join();
    EXPECT_EQ(status.error_code(),
              cancel ? grpc::StatusCode::CANCELLED : grpc::StatusCode::DEADLINE_EXCEEDED);
    // The session opened for the call must end once the client is gone, even though zone.get was
    // never answered.
    EXPECT_TRUE(cc().wait_ended(1));
  }
}

TEST_F(ZonesTest, UpdateZoneUnsetsAndReadsBack) {
  cc().on("zone.update", testutil::reply_with({}));
  cc().on("zone.get", testutil::reply_with(zone_table("zone.example.", "default", "master",
                                                      Table{{"notify", "yes"}})));
  const json metadata = json::parse(R"({"type": "master", "view": "default", "masters": null,
                                        "notify": "inherited from template / default",
                                        "conf-template": null, "custom": "text", "gone": null,
                                        "records": "www 300 A 192.0.2.1"})");
  v1alpha1::UpdateZoneResponse response;
  grpc::Status status = update(request_zone("zone.example", metadata), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  const std::vector<Table> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The null members follow the inherited notify in the order the Struct
  // gives its members, which is no order of the request's.
  const List* unset = sent[0].list("unset");
  ASSERT_NE(unset, nullptr);
  ASSERT_FALSE(unset->empty());
  // The inherited notify is unset first, then every null member.
  EXPECT_EQ(unset->front(), Value("notify"));
  EXPECT_THAT(
      List(unset->begin() + 1, unset->end()),
      ::testing::UnorderedElementsAre(Value("masters"), Value("conf-template"), Value("gone")));
  Table without_unset = sent[0];
  without_unset.erase("unset");
  EXPECT_EQ(without_unset,
            (Table{{"type", "zone.update"}, {"name", "zone.example"}, {"view", "default"}}));
  // Both zone.update and zone.get use the name as given, unqualified, while the id below is
  // qualified.
  EXPECT_EQ(sent[1], (Table{{"type", "zone.get"}, {"name", "zone.example"}, {"view", "default"}}));
  EXPECT_EQ(response.zone().id(), "v1/default/zone.example.");
  EXPECT_EQ(unordered(response.zone().metadata()),
            nlohmann::json::parse(
                R"({"view": "default", "type": "master", "$exists": true, "notify": "yes"})"));
}

TEST_F(ZonesTest, UpdateZoneFailures) {
  struct Case {
    const char* name;
    json metadata;
    std::vector<std::string> handled;  // request types answered without error
    grpc::StatusCode code;
    std::string details;
    std::vector<std::string> sent;
  } cases[] = {
      {"empty slave promoted",
       {{"type", "slave"}, {"view", "default"}, {"masters", nullptr}},
       {},
       grpc::StatusCode::FAILED_PRECONDITION,
       "The zone s.example cannot be promoted because it is empty.",
       {"node.get"}},
      {"update refused",
       {{"type", "master"}, {"view", "default"}},
       {},
       grpc::StatusCode::UNKNOWN,
       "unknown request type",
       {"zone.update"}},
      {"read back refused",
       {{"type", "master"}, {"view", "default"}},
       {"zone.update"},
       grpc::StatusCode::UNKNOWN,
       "unknown request type",
       {"zone.update", "zone.get"}},
      {"schema",
       {{"type", "primary"}, {"view", "default"}},
       {},
       grpc::StatusCode::INVALID_ARGUMENT,
       "Schema validation failed with the message: ",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_server();
    for (const std::string& type : c.handled) cc().on(type, testutil::reply_with({}));
    v1alpha1::UpdateZoneResponse response;
    grpc::Status status = update(request_zone("s.example", c.metadata), &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_THAT(status.error_message(), StartsWith(c.details));
    std::vector<std::string> sent;
    // Only the request types are compared, in the order sent.
    for (const Table& request : requests()) sent.push_back(*request.binary("type"));
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(ZonesTest, UpdateZoneReadingBackAnUnhandledTypeIsInternal) {
  cc().on("zone.update", testutil::reply_with({}));
  cc().on("zone.get", testutil::reply_with(zone_table("a.example.", "default", "forward")));
  v1alpha1::UpdateZoneResponse response;
  expect_internal(
      update(request_zone("a.example.", {{"type", "master"}, {"view", "default"}}), &response));
  // The update was already sent when the read-back turned out to be a forward zone.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(ZonesTest, DeleteZone) {
  struct Case {
    std::optional<std::string> error;
    grpc::StatusCode code;
    std::string details;
  } cases[] = {
      {std::nullopt, grpc::StatusCode::OK, ""},
      {"not found", grpc::StatusCode::NOT_FOUND,
       "Zone gone.example. in internal view does not exist"},
      {"not found!", grpc::StatusCode::UNKNOWN, "not found!"},
  };
  for (const Case& c : cases) {
    fresh_server();
    cc().on("zone.delete", c.error ? testutil::reply_error(*c.error) : testutil::reply_with({}));
    v1alpha1::DeleteZoneRequest request;
    // The "v2" prefix still parses into the view "internal" and the name "gone.example.".
    request.set_zone_id("v2/internal/gone.example.");
    v1alpha1::DeleteZoneResponse response;
    grpc::Status status = stub_->DeleteZone(call_context().get(), request, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.details);
    EXPECT_EQ(requests(),
              (std::vector<Table>{
                  {{"type", "zone.delete"}, {"name", "gone.example."}, {"view", "internal"}}}));
  }
  fresh_server();
  v1alpha1::DeleteZoneRequest request;
  // An id with only two parts is refused as INTERNAL before any request.
  request.set_zone_id("v1/gone.example.");
  v1alpha1::DeleteZoneResponse response;
  expect_internal(stub_->DeleteZone(call_context().get(), request, &response));
  EXPECT_TRUE(requests().empty());
}

TEST_F(ZonesTest, IdOfAZoneWhoseNameHoldsASlashIsTakenBack) {
  const std::string name = "0/25.2.0.192.in-addr.arpa.";
  cc().on("view.mget", testutil::sequence({Table{{"name", "default"}}}));
  cc().on("zone.mget", testutil::sequence({zone_table(name, "default", "master")}));
  cc().on("zone.get", testutil::reply_with(zone_table(name, "default", "master")));
  cc().on("zone.delete", testutil::reply_with({}));

  auto context = call_context();
  auto reader = stub_->ListZones(context.get(), v1alpha1::ListZonesRequest());
  std::vector<std::string> ids;
  for (v1alpha1::ListZonesResponse message; reader->Read(&message);) {
    if (message.has_zone()) ids.push_back(message.zone().id());
  }
  ASSERT_TRUE(reader->Finish().ok());
  // The slash in the name stays in the id as given.
  ASSERT_THAT(ids, ElementsAre("v1/default/" + name));

  v1alpha1::GetZoneRequest get;
  get.set_zone_id(ids[0]);
  v1alpha1::GetZoneResponse got;
  grpc::Status status = stub_->GetZone(call_context().get(), get, &got);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(got.zone().id(), ids[0]);

  v1alpha1::DeleteZoneRequest remove;
  remove.set_zone_id(ids[0]);
  v1alpha1::DeleteZoneResponse removed;
  status = stub_->DeleteZone(call_context().get(), remove, &removed);
  ASSERT_TRUE(status.ok()) << status.error_message();

  std::vector<Table> sent = requests();
  // The first three are view.mget twice and zone.mget from the listing. The id is split so that
  // the whole slashed name goes out in zone.get and zone.delete.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3], (Table{{"type", "zone.get"}, {"name", name}, {"view", "default"}}));
  EXPECT_EQ(sent[4], (Table{{"type", "zone.delete"}, {"name", name}, {"view", "default"}}));
}

TEST_F(ZonesTest, ZonesOfAViewWhoseNameHoldsASlashAreLeftOut) {
  // "v1/a/b/zone.example." would read back as the zone "b/zone.example." of
  // the view "a", so those zones get no id; the other views are listed.
  cc().on("view.mget", testutil::sequence({Table{{"name", "a/b"}}, Table{{"name", "default"}}}));
  cc().on("zone.mget", [](testutil::CcPeer& peer, const Table& request) {
    const std::string view = *request.table("_data")->binary("view");
    testutil::sequence({zone_table("zone.example.", view, "master")})(peer, request);
  });
  auto context = call_context();
  auto reader = stub_->ListZones(context.get(), v1alpha1::ListZonesRequest());
  std::vector<std::string> ids;
  for (v1alpha1::ListZonesResponse message; reader->Read(&message);) {
    if (message.has_zone()) ids.push_back(message.zone().id());
  }
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_THAT(ids, ElementsAre("v1/default/zone.example."));
}

}  // namespace
}  // namespace radedevor::apis::dns::zones
