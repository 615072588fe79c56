// Arbitrary schema documents checked against the meta-schema, compiled and
// applied. An input [schema, instance] applies the schema to the instance;
// any other input is applied to itself.
#include <cstddef>
#include <cstdint>

#include "jsonschema/validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using jsonschema::Json;
  Json input = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) {
    return 0;
  }
  const bool pair = input.is_array() && input.size() == 2;
  const Json& schema = pair ? input[0] : input;
  const Json& instance = pair ? input[1] : input;
  try {
    (void)jsonschema::check_schema(schema);
    jsonschema::Validator validator(schema, [](const std::string&) { return std::nullopt; });
    std::optional<jsonschema::Violation> violation = validator.validate(instance);
    if (violation.has_value() == validator.is_valid(instance)) __builtin_trap();
  } catch (const jsonschema::SchemaError&) {
    // Schemas that cannot be compiled or nest too deeply are refused.
  }
  return 0;
}
