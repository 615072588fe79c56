/*
 * Checks the capability API against the published schema documents and form layouts written out in
 * full here. SCHEMAS and UI_SCHEMAS must hold exactly these documents, in this order, and the gRPC
 * service must report the same identifiers, record types and zone types. The expected values are
 * built by parsing the raw strings. Both zone layouts are assembled from one shared list of option
 * controls, so a change to that list affects both. The registry test compares ordered JSON, so
 * member order counts, while the service tests compare after a round trip through a protobuf
 * Struct, where it cannot. Unknown schema identifiers must end NOT_FOUND with the identifier
 * quoted back.
 */
#include "radedevor/apis/capability.h"

#include <grpcpp/client_context.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "radedevor/constants/records.h"
#include "radedevor/constants/schemas.h"
#include "radedevor/utils/struct_json.h"
#include "testing/in_process_service.h"

namespace radedevor::apis::capability {
namespace {

namespace v1alpha2 = tollvane::agent::capability::v1alpha2;
using Json = nlohmann::ordered_json;

// The published documents and layouts, written out member by member in the
// order in which they are defined.
constexpr const char* kServiceSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/service.json",
  "title": "RadeDevor",
  "type": "object",
  "properties": {
    "credentials": {
      "type": "object",
      "properties": {
        "channel": {
          "type": "string",
          "title": "Channel",
          "description": "Dadezir Command Channel used to connect to ZEV. May be a channel literal or a name of channel, in which case, the channel credentials will be looked up in the channel configuration file."
        }
      },
      "default": {"channel": "vuzo"},
      "required": ["channel"]
    }
  }
})";

// The create-zone document. The update-zone expectation is this same document with only its $id
// replaced, so any edit here changes both expectations.
constexpr const char* kCreateZoneSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/createzone.json",
  "title": "Zone metadata",
  "type": "object",
  "description": "The Metadata for an Radedevor DNS Zone",
  "default": {},
  "properties": {
    "type": {"type": "string", "description": "The type of the DNS zone", "enum": ["master", "slave", "template"], "default": "master"},
    "view": {"type": "string", "description": "The view containing the DNS zone.", "default": "default"},
    "masters": {"type": ["array", "null"], "description": "The list of master servers for the DNS zone. Removing the masters for a slave zone will turn it into a master zone. Likewise, adding masters to a master zone will make it a slave zone.", "items": {"type": "string"}},
    "allow-notify": {"type": ["array", "null"], "description": "Notify packets will be permitted when they match this field's settings. Accept notifies only from a known master for this zone by default.", "items": {"type": "string"}},
    "allow-transfer": {"type": ["array", "null"], "description": "The hosts which are allowed to transfer this zone. Allows transfers to any hosts by default if unset.", "items": {"type": "string"}},
    "also-notify": {"type": ["array", "null"], "description": "The addresses of additional nameservers to send NOTIFY messages to when a zone changes, in addition to those specified in the zone's NS set.", "items": {"type": "string"}},
    "conf-template": {"type": ["string", "null"], "description": "The name of the zone configuration template to use for the zone. The configurations of the zone and its configuration template are merged, with options in the zone itself taking precedence.", "format": "hostname"},
    "notify": {"type": ["string"], "description": "The DNS NOTIFY policy for the zone. The 'inherited from template / default' option defaults to 'yes' if the zone does not have a configuration template.", "enum": ["inherited from template / default", "yes", "no", "explicit"], "default": "inherited from template / default"},
    "notify-source": {"type": ["string", "null"], "description": "The source address to use when sending DNS NOTIFY messages using IPv4.", "format": "ipv4"},
    "notify-source-v6": {"type": ["string", "null"], "description": "The source address to use when sending DNS NOTIFY messages using IPv6.", "format": "ipv6"},
    "transfer-source": {"type": ["string", "null"], "description": "The source address to use when performing inbound zone transfers for this zone using IPv4. The address is also used for SOA refresh queries and forwarded dynamic updates using IPv4", "format": "ipv4"},
    "transfer-source-v6": {"type": ["string", "null"], "description": "The source address to use when performing inbound zone transfers for this zone using IPv6. The address is also used for SOA refresh queries and forwarded dynamic updates using IPv6", "format": "ipv6"},
    "records": {"type": "string", "description": "Default records for zones can be defined and saved in the selected view. Follow the RFC standard for record format and put each record on a separate line. With no initial records, zone is created with placeholder SOA/NS records."}
  },
  "allOf": [
    {
      "if": {"properties": {"masters": {"type": "array"}}, "required": ["masters"]},
      "then": {"properties": {"masters": {"minItems": 1}}, "required": ["masters"]}
    }
  ],
  "required": ["type", "view"]
})";

// The credentials form has a single control, bound to the channel field nested under credentials.
constexpr const char* kServiceLayout = R"({
  "type": "VerticalLayout",
  "elements": [{"type": "Control", "scope": "#/properties/credentials/properties/channel"}]
})";

// The zone-option controls shared by both zone layouts (without masters).
constexpr const char* kZoneOptionControls = R"([
    {"type": "Control", "scope": "#/properties/allow-notify", "label": "Allow notify", "options": {"messages": {"emptyArray": "No hosts listed", "addButton": "Add host"}}},
    {"type": "Control", "scope": "#/properties/allow-transfer", "label": "Allow transfer", "options": {"messages": {"emptyArray": "No servers listed", "addButton": "Add server"}}},
    {"type": "Control", "scope": "#/properties/also-notify", "label": "Also notify", "options": {"messages": {"emptyArray": "No hosts listed", "addButton": "Add host"}}},
    {"type": "Control", "scope": "#/properties/conf-template", "label": "Conf template",
     "options": {"format": "select", "props": {"@options": {"command": "GetDNSZones", "params": {"dnsViewRef": "${context.dnsViewRef}", "filter": "type = Template"}, "select": "[null, ...[each {'value': $.name, 'label': $.name} in .dnsZones]] if (.dnsZones | length) > 0 else []"}}},
     "rule": {"effect": "SHOW", "condition": {"scope": "#/properties/type", "schema": {"const": "master"}}}},
    {"type": "Control", "scope": "#/properties/notify", "label": "Notify"},
    {"type": "HorizontalLayout", "elements": [
      {"type": "Control", "scope": "#/properties/notify-source", "label": "Notify source"},
      {"type": "Control", "scope": "#/properties/notify-source-v6", "label": "Notify source V6"}]},
    {"type": "HorizontalLayout", "elements": [
      {"type": "Control", "scope": "#/properties/transfer-source", "label": "Transfer source"},
      {"type": "Control", "scope": "#/properties/transfer-source-v6", "label": "Transfer source V6"}]}])";

// The second category holds a placeholder string that create_zone_layout replaces with the parsed
// option controls. The placeholder itself never takes part in a comparison.
constexpr const char* kCreateZoneLayout = R"({
  "type": "Categorization",
  "elements": [
    {"type": "Category", "label": "Zone", "elements": [
      {"type": "UiComponent", "id": "zone-name"},
      {"type": "UiComponent", "id": "server-select"},
      {"type": "Control", "scope": "#/properties/type", "label": "Type"},
      {"type": "Control", "scope": "#/properties/view", "label": "View",
       "options": {"format": "select", "props": {"@options": {"command": "GetDNSViews", "params": {"dnsServerRef": "${context.dnsServerRef}"}, "select": "[each {'value': $.name or 'default', 'label': $.name or 'default'} in .dnsViews] if (.dnsViews | length) else [{'value': 'default', 'label': 'default'}]"}}}},
      {"type": "Control", "scope": "#/properties/masters", "label": "Master servers",
       "rule": {"effect": "SHOW", "condition": {"type": "AND", "conditions": [{"scope": "#/properties/type", "schema": {"const": "slave"}}]}}},
      {"type": "UiComponent", "id": "custom-properties"}]},
    {"type": "Category", "label": "Zone options", "elements": "filled in below"},
    {"type": "Category", "label": "Initial records",
     "rule": {"effect": "SHOW", "condition": {"scope": "#/properties/type", "schema": {"const": "master"}}},
     "elements": [{"type": "Control", "scope": "#/properties/records", "label": "Initial records",
                   "options": {"multi": true, "props": {"@data": {"command": "GetDNSViewDefaults", "params": {"dnsViewRef": "${context.dnsViewRef}"}, "select": "$.records"}}}}]}
  ]
})";

// Its elements placeholder is replaced wholesale by update_zone_layout.
constexpr const char* kUpdateZoneLayout = R"({
  "type": "VerticalLayout",
  "label": "Edit Zone Options",
  "elements": "filled in below"
})";

// Masters appears in the update layout as a plain list control at its head. In the create layout
// it sits in the Zone category and is shown only for slave zones.
constexpr const char* kMastersControl = R"(
  {"type": "Control", "scope": "#/properties/masters", "label": "Master servers", "options": {"messages": {"emptyArray": "No servers listed", "addButton": "Add server"}}}
)";

Json create_zone_layout() {
  Json layout = Json::parse(kCreateZoneLayout);
  // Index 1 is the "Zone options" category. If the categories in kCreateZoneLayout are reordered,
  // this index must follow.
  layout["elements"][1]["elements"] = Json::parse(kZoneOptionControls);
  return layout;
}

Json update_zone_layout() {
  Json layout = Json::parse(kUpdateZoneLayout);
  Json controls = Json::parse(kZoneOptionControls);
  // Inserted at the front so masters precedes the shared controls. The registry test compares with
  // ordered_json, so element order matters.
  controls.insert(controls.begin(), Json::parse(kMastersControl));
  layout["elements"] = controls;
  return layout;
}

Json update_zone_schema() {
  Json schema = Json::parse(kCreateZoneSchema);
  // Assigning to an existing key of an ordered_json keeps its position, so the update schema's
  // members stay in the create schema's order.
  schema["$id"] = "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/updatezone.json";
  return schema;
}

// One registry key with the schema and layout expected under it. The id views the library's
// identifier constants.
struct Published {
  std::string_view id;
  Json schema;
  Json layout;
};

std::vector<Published> published() {
  // The entries follow the order expected in SCHEMAS: service credentials, create zone, update
  // zone.
  return {
      {SERVICE_CREDENTIALS_SCHEMA_ID, Json::parse(kServiceSchema), Json::parse(kServiceLayout)},
      {CREATE_ZONE_SCHEMA_ID, Json::parse(kCreateZoneSchema), create_zone_layout()},
      {UPDATE_ZONE_SCHEMA_ID, update_zone_schema(), update_zone_layout()},
  };
}

TEST(SchemasTest, RegistriesHoldTheDocumentsInOrder) {
  const std::vector<Published> expected = published();
  // This is an ASSERT so that the index loop below never reads past the end of SCHEMAS.
  ASSERT_EQ(SCHEMAS.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(SCHEMAS[i].first, expected[i].id);
    // Each schema's own $id must equal the key it is registered under, since that key is what
    // clients query by.
    EXPECT_EQ(SCHEMAS[i].second.schema()["$id"], expected[i].id);
    // ordered_json equality also compares member order, which decides the
    // order in which violations are met.
    EXPECT_EQ(SCHEMAS[i].second.schema(), expected[i].schema) << SCHEMAS[i].second.schema().dump(2);
    // at() throws when a layout is missing, which fails the test rather than comparing against an
    // empty value.
    EXPECT_EQ(UI_SCHEMAS.at(std::string(expected[i].id)), expected[i].layout)
        << UI_SCHEMAS.at(std::string(expected[i].id)).dump(2);
  }
  // The loop only looks up expected keys, so this size check is what rules out extra layouts.
  EXPECT_EQ(UI_SCHEMAS.size(), expected.size());
}

// The base fixture serves the capability service in process through add_service and provides
// stub_.
class CapabilityServiceTest
    : public testutil::InProcessServiceTest<v1alpha2::Capability, &add_service> {};

TEST_F(CapabilityServiceTest, GetCapabilities) {
  grpc::ClientContext context;
  v1alpha2::GetCapabilitiesResponse response;
  grpc::Status status =
      stub_->GetCapabilities(&context, v1alpha2::GetCapabilitiesRequest(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();

  EXPECT_EQ(response.service_credentials_schema_id(), SERVICE_CREDENTIALS_SCHEMA_ID);
  const auto& schemas = response.dns_schemas();
  EXPECT_EQ(schemas.create_zone_schema_id(), CREATE_ZONE_SCHEMA_ID);
  EXPECT_EQ(schemas.update_zone_schema_id(), UPDATE_ZONE_SCHEMA_ID);
  // Every other schema identifier in dns_schemas must stay unset, which proto3 reports as an empty
  // string.
  for (const std::string& other :
       {schemas.service_options_schema_id(), schemas.zone_container_schema_id(),
        schemas.zone_container_options_schema_id(), schemas.record_set_schema_id(),
        schemas.record_schema_id()}) {
    EXPECT_EQ(other, "");
  }

  const auto& dns = response.dns_capabilities();
  // This is an ASSERT so the loop's bound matches both lists. The 67 names must appear in
  // SUPPORTED_RECORD_TYPES order, beginning with "A".
  ASSERT_EQ(dns.supported_record_types_size(), 67);
  EXPECT_EQ(dns.supported_record_types(0), "A");
  for (int i = 0; i < dns.supported_record_types_size(); ++i) {
    EXPECT_EQ(dns.supported_record_types(i),
              SUPPORTED_RECORD_TYPES[static_cast<std::size_t>(i)].type);
  }
  ASSERT_EQ(dns.zone_types_size(), 3);
  // Only Template zones report no record content; Master and Slave both report true.
  const std::pair<const char*, bool> zone_types[] = {
      {"Master", true}, {"Slave", true}, {"Template", false}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dns.zone_types(i).id(), zone_types[i].first);
    EXPECT_EQ(dns.zone_types(i).has_record_content(), zone_types[i].second);
  }
}

TEST_F(CapabilityServiceTest, QuerySchemaReturnsDocumentAndLayout) {
  // Each call gets its own ClientContext, because gRPC does not allow a context to be reused
  // across calls.
  for (const Published& expected : published()) {
    SCOPED_TRACE(expected.id);
    grpc::ClientContext context;
    v1alpha2::QuerySchemaRequest request;
    request.set_schema_id(std::string(expected.id));
    v1alpha2::QuerySchemaResponse response;
    grpc::Status status = stub_->QuerySchema(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    // Compared as JSON: member order does not travel in a Struct, numbers
    // arrive as doubles (1 and 1.0 are equal).
    EXPECT_EQ(nlohmann::json(pb_struct_to_dict(response.schema())),
              nlohmann::json(expected.schema));
    EXPECT_EQ(nlohmann::json(pb_struct_to_dict(response.ui_schema())),
              nlohmann::json(expected.layout));
  }
}

TEST_F(CapabilityServiceTest, QuerySchemaRefusesUnknownIdentifiers) {
  const std::string create(CREATE_ZONE_SCHEMA_ID);
  // These identifiers differ from a published one by letter case, a trailing slash, the host, or a
  // missing scheme and host, plus the empty string. Each must miss, so the lookup matches only
  // exact strings.
  const std::vector<std::string> ids = {
      "",
      "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/CreateZone.json",
      create + "/",
      "https://other.example/quarvel/agent/radedevor/v1/createzone.json",
      "/quarvel/agent/radedevor/v1/createzone.json",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    grpc::ClientContext context;
    v1alpha2::QuerySchemaRequest request;
    request.set_schema_id(id);
    v1alpha2::QuerySchemaResponse response;
    grpc::Status status = stub_->QuerySchema(&context, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
    // The identifier is quoted verbatim, so for the empty id the expected text has two spaces
    // between "id" and "does".
    EXPECT_EQ(status.error_message(), "Schema with id " + id + " does not exist");
  }
}

}  // namespace
}  // namespace radedevor::apis::capability
