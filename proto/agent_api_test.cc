// The generated agent API: every RPC at its method path with its message
// types and streaming kind, and the field numbers that the wire form relies on.
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "tollvane/agent/capability/v1alpha2/capability.pb.h"
#include "tollvane/agent/catalog/v1alpha1/catalog.pb.h"
#include "tollvane/agent/credential/v1alpha1/credentials.pb.h"
#include "tollvane/agent/dns/internal/v1alpha1/info.pb.h"
#include "tollvane/agent/dns/v1alpha1/changes.pb.h"
#include "tollvane/agent/dns/v1alpha1/records.pb.h"
#include "tollvane/agent/dns/v1alpha1/zones.pb.h"
#include "tollvane/agent/v1/agent.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

namespace agent = tollvane::agent::v1;
namespace capability = tollvane::agent::capability::v1alpha2;
namespace catalog = tollvane::agent::catalog::v1alpha1;
namespace credential = tollvane::agent::credential::v1alpha1;
namespace dns = tollvane::agent::dns::v1alpha1;
namespace info = tollvane::agent::dns::internal::v1alpha1;

// Resolves each listed path through the generated descriptor pool and checks that it names the
// expected method, position, request and response types, and streaming kind.
TEST(AgentApiTest, EveryRpcHasItsPathTypesAndStreamingKind) {
  struct Rpc {
    std::string path;
    int index;  // position within its service
    const Descriptor* request;
    const Descriptor* response;
    bool server_streaming;
  };
  // Entries of one service must stay together and in declaration order, since index is compared
  // with the method's position and the service list below adds a service only when it differs from
  // the previous entry's.
  const std::vector<Rpc> rpcs = {
      {"/tollvane.agent.v1.Agent/GetAgent", 0, agent::GetAgentRequest::descriptor(),
       agent::GetAgentResponse::descriptor(), false},
      {"/tollvane.agent.v1.Agent/ListSupportedServiceTypes", 1,
       agent::ListSupportedServiceTypesRequest::descriptor(),
       agent::ListSupportedServiceTypesResponse::descriptor(), false},
      {"/tollvane.agent.catalog.v1alpha1.Catalog/ListSupportedProviders", 0,
       catalog::ListSupportedProvidersRequest::descriptor(),
       catalog::ListSupportedProvidersResponse::descriptor(), false},
      {"/tollvane.agent.capability.v1alpha2.Capability/QuerySchema", 0,
       capability::QuerySchemaRequest::descriptor(), capability::QuerySchemaResponse::descriptor(),
       false},
      {"/tollvane.agent.capability.v1alpha2.Capability/GetCapabilities", 1,
       capability::GetCapabilitiesRequest::descriptor(),
       capability::GetCapabilitiesResponse::descriptor(), false},
      {"/tollvane.agent.credential.v1alpha1.Credentials/ValidateCredentials", 0,
       credential::ValidateCredentialsRequest::descriptor(),
       credential::ValidateCredentialsResponse::descriptor(), false},
      {"/tollvane.agent.dns.v1alpha1.Zones/ListZones", 0, dns::ListZonesRequest::descriptor(),
       dns::ListZonesResponse::descriptor(), true},
      {"/tollvane.agent.dns.v1alpha1.Zones/CreateZone", 1, dns::CreateZoneRequest::descriptor(),
       dns::CreateZoneResponse::descriptor(), false},
      {"/tollvane.agent.dns.v1alpha1.Zones/DeleteZone", 2, dns::DeleteZoneRequest::descriptor(),
       dns::DeleteZoneResponse::descriptor(), false},
      {"/tollvane.agent.dns.v1alpha1.Zones/GetZone", 3, dns::GetZoneRequest::descriptor(),
       dns::GetZoneResponse::descriptor(), false},
      {"/tollvane.agent.dns.v1alpha1.Zones/UpdateZone", 4, dns::UpdateZoneRequest::descriptor(),
       dns::UpdateZoneResponse::descriptor(), false},
      {"/tollvane.agent.dns.v1alpha1.Records/ListRecordSets", 0,
       dns::ListRecordSetsRequest::descriptor(), dns::ListRecordSetsResponse::descriptor(), true},
      {"/tollvane.agent.dns.v1alpha1.Changes/CreateChanges", 0,
       dns::CreateChangesRequest::descriptor(), dns::CreateChangesResponse::descriptor(), false},
      {"/tollvane.agent.dns.internal.v1alpha1.Info/GetVersion", 0,
       info::GetVersionRequest::descriptor(), info::GetVersionResponse::descriptor(), false},
  };

  const DescriptorPool* pool = DescriptorPool::generated_pool();
  std::vector<const ServiceDescriptor*> services;
  for (const Rpc& rpc : rpcs) {
    SCOPED_TRACE(rpc.path);
    // A path has the form /service/method; the text between the leading slash and the last slash
    // is the service's full name.
    const std::size_t slash = rpc.path.rfind('/');
    const ServiceDescriptor* service = pool->FindServiceByName(rpc.path.substr(1, slash - 1));
    ASSERT_NE(service, nullptr);
    const MethodDescriptor* method = service->FindMethodByName(rpc.path.substr(slash + 1));
    ASSERT_NE(method, nullptr);
    // Rebuilding the path from the descriptors confirms it is exactly the full service name and
    // method name.
    EXPECT_EQ("/" + service->full_name() + "/" + method->name(), rpc.path);
    EXPECT_EQ(method->index(), rpc.index);
    EXPECT_EQ(method->input_type(), rpc.request);
    EXPECT_EQ(method->output_type(), rpc.response);
    EXPECT_EQ(method->server_streaming(), rpc.server_streaming);
    // No RPC streams from the client; only ListZones and ListRecordSets stream from the server.
    EXPECT_FALSE(method->client_streaming());
    // Adds each service once, relying on the grouping of the list above.
    if (services.empty() || services.back() != service) services.push_back(service);
  }
  // No service declares an RPC beyond those listed.
  std::size_t declared = 0;
  for (const ServiceDescriptor* service : services)
    declared += static_cast<std::size_t>(service->method_count());
  // Eight services: Agent, Catalog, Capability, Credentials, Zones, Records, Changes and Info;
  // with the equal count below, every declared method must appear in the list.
  EXPECT_EQ(services.size(), 8u);
  EXPECT_EQ(declared, rpcs.size());
}

// Checks exact bytes: a field's tag is its number shifted left three bits plus the wire type, 2
// for length-delimited, so field 5 gives 5 * 8 + 2 = 42 = 0x2a.
TEST(AgentApiTest, FieldNumbersOnTheWire) {
  // RecordSet: data is field 5 (tag 0x2a), metadata field 6 (tag 0x32).
  dns::RecordSet record_set;
  // An empty element serializes as its tag and a zero length, and fields are written in number
  // order, so data comes before metadata.
  record_set.add_data();
  (*record_set.mutable_metadata()->mutable_fields())["k"].set_bool_value(true);
  std::string wire = record_set.SerializeAsString();
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire.substr(0, 2), std::string("\x2a\x00", 2));
  // Only the tag of metadata is checked, as the encoded Struct's length and content follow it.
  EXPECT_EQ(wire[2], '\x32');

  // DnsCapabilities: supported_record_types is field 2 (tag 0x12).
  capability::GetCapabilitiesResponse::DnsCapabilities capabilities;
  // Expected: tag 0x12 (2 * 8 + 2), length 1, then the text A.
  capabilities.add_supported_record_types("A");
  EXPECT_EQ(capabilities.SerializeAsString(), std::string("\x12\x01"
                                                          "A",
                                                          3));

  // An APPLIED change batch without an id encodes its changes alone.
  dns::CreateChangesResponse changes;
  changes.set_status(dns::CreateChangesResponse::APPLIED);
  changes.add_changes()->set_action(dns::Change::DELETE);
  // The changes field is 3 (tag 0x1a) and its message two bytes: tag 0x08 (field 1, varint) and
  // value 1 for DELETE. No status bytes appear, which holds only if APPLIED is the enum's zero
  // value, which proto3 leaves off the wire.
  EXPECT_EQ(changes.SerializeAsString(), std::string("\x1a\x02\x08\x01", 4));
}

TEST(AgentApiTest, ListZonesResponseHoldsOneOfZoneAndMetadata) {
  // zone and metadata share one oneof: setting one clears the other.
  dns::ListZonesResponse response;
  (*response.mutable_metadata()->mutable_fields())["views"].set_string_value("default");
  EXPECT_EQ(response.data_case(), dns::ListZonesResponse::kMetadata);
  response.mutable_zone()->set_dns_name("example.com.");
  EXPECT_EQ(response.data_case(), dns::ListZonesResponse::kZone);
  EXPECT_FALSE(response.has_metadata());
  // Only the zone is encoded: field 1 (tag 0x0a) of length 14, holding dns_name as field 2 (tag
  // 0x12) of length 12, the twelve bytes of example.com.
  EXPECT_EQ(response.SerializeAsString(), std::string("\x0a\x0e\x12\x0c"
                                                      "example.com.",
                                                      16));
}

}  // namespace
