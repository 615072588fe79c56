// Arbitrary JSON data validated against the agent's create-zone schema.
#include <cstddef>
#include <cstdint>

#include "jsonschema/validator.h"
#include "radedevor/constants/schemas.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const jsonschema::Validator kZoneSchema(
      radedevor::make_zone_schema(radedevor::CREATE_ZONE_SCHEMA_ID));
  jsonschema::Json instance =
      jsonschema::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (instance.is_discarded()) {
    return 0;
  }
  try {
    std::optional<jsonschema::Violation> violation = kZoneSchema.validate(instance);
    if (violation.has_value() == kZoneSchema.is_valid(instance)) __builtin_trap();
    if (violation) (void)violation->to_string();
  } catch (const jsonschema::SchemaError&) {
    // Nesting beyond the evaluation limit is refused, never a crash.
  }
  return 0;
}
