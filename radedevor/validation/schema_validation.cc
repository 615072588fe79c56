/*
 * Validates JSON data against a schema looked up by its identifier and reports the first
 * violation. An unregistered identifier and a violation raise different failures.
 * validate_zone_metadata fixes the zone-create identifier, and check_against_meta_schema checks
 * each document in turn against the JSON Schema meta-schema.
 */
#include "radedevor/validation/schema_validation.h"

#include <string>

#include "jsonschema/validator.h"
#include "radedevor/constants/schemas.h"
#include "radedevor/failure.h"

namespace radedevor {

void validate(const nlohmann::ordered_json& data, std::string_view schema_id) {
  const jsonschema::Validator* validator = find_schema(schema_id);
  if (validator == nullptr) {
    throw unconvertible("no schema is registered as " + std::string(schema_id));
  }
  if (std::optional<jsonschema::Violation> violation = validator->validate(data)) {
    throw invalid_argument("Schema validation failed with the message: " + violation->to_string());
  }
}

void validate_zone_metadata(const nlohmann::ordered_json& data) {
  validate(data, CREATE_ZONE_SCHEMA_ID);
}

void check_against_meta_schema(const std::vector<nlohmann::ordered_json>& documents) {
  for (const nlohmann::ordered_json& document : documents) {
    if (std::optional<jsonschema::Violation> violation = jsonschema::check_schema(document)) {
      // dump() writes the $id as JSON, so a string id appears with its quotes.
      std::string id =
          document.is_object() && document.contains("$id") ? document["$id"].dump() : "(no $id)";
      throw unexpected_condition(
          "schema " + id +
          " does not conform to the JSON Schema meta-schema: " + violation->to_string());
    }
  }
}

}  // namespace radedevor
