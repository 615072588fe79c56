// Validation of data against the agent's registered schemas.
#ifndef RADEDEVOR_VALIDATION_SCHEMA_VALIDATION_H_
#define RADEDEVOR_VALIDATION_SCHEMA_VALIDATION_H_

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "jsonschema/violation.h"

namespace radedevor {

// Validates `data` against the document registered under `schema_id` (one of
// the three identifiers). Returns when it conforms, never changing it; throws
// StatusError INVALID_ARGUMENT "Schema validation failed with the message:
// <violation>" with the first violation in document order otherwise.
void validate(const nlohmann::ordered_json& data, std::string_view schema_id);

// validate(data, CREATE_ZONE_SCHEMA_ID): zone metadata of creates and updates.
void validate_zone_metadata(const nlohmann::ordered_json& data);

// Checks each document against the draft 2020-12 meta-schema, in order, and
// throws std::runtime_error naming the first document that fails and why.
void check_against_meta_schema(const std::vector<nlohmann::ordered_json>& documents);

}  // namespace radedevor

#endif  // RADEDEVOR_VALIDATION_SCHEMA_VALIDATION_H_
