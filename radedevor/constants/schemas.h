// The agent's JSON Schema documents (service credentials, create zone, update
// zone), their form layouts, and the registries that serve them. Everything
// here is built once before main() and read-only afterwards, so every worker
// thread reads it without a lock.
#ifndef RADEDEVOR_CONSTANTS_SCHEMAS_H_
#define RADEDEVOR_CONSTANTS_SCHEMAS_H_

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonschema/validator.h"

namespace radedevor {

inline constexpr std::string_view SERVICE_CREDENTIALS_SCHEMA_ID =
    "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/service.json";
inline constexpr std::string_view CREATE_ZONE_SCHEMA_ID =
    "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/createzone.json";
inline constexpr std::string_view UPDATE_ZONE_SCHEMA_ID =
    "https://schemas.zoneward.example/quarvel/agent/radedevor/v1/updatezone.json";

// The identifier of the JSON Schema draft 2020-12 meta-schema.
inline constexpr std::string_view META_SCHEMA_ID = "https://json-schema.org/draft/2020-12/schema";

// The service-credentials document: an object whose optional member
// "credentials" must hold a text "channel".
nlohmann::ordered_json make_service_credentials_schema();

// The zone-metadata document with the given "$id"; the create-zone and
// update-zone documents differ only there.
nlohmann::ordered_json make_zone_schema(std::string_view schema_id);

// The zone-option controls of the zone layouts, with the masters control in
// front when `include_masters` is set.
nlohmann::ordered_json make_edit_zone_options_ui_schema_elements(bool include_masters);

// Compiled validators by identifier, in the order service credentials, create
// zone, update zone. Each validator keeps its document (Validator::schema()).
using SchemaRegistry = std::vector<std::pair<std::string, jsonschema::Validator>>;
extern const SchemaRegistry SCHEMAS;

// The form layout of each document, by identifier.
extern const std::map<std::string, nlohmann::ordered_json, std::less<>> UI_SCHEMAS;

// The validator registered under exactly `schema_id`, or null.
const jsonschema::Validator* find_schema(std::string_view schema_id);

}  // namespace radedevor

#endif  // RADEDEVOR_CONSTANTS_SCHEMAS_H_
