// Cost of the agent's schema work: validating zone metadata (every zone
// create and update), compiling a document, and the meta-schema check.
#include <benchmark/benchmark.h>

#include "jsonschema/validator.h"
#include "radedevor/constants/schemas.h"

namespace {

using jsonschema::Json;

const Json& zone_metadata() {
  // Parsed once on first use, so the loops time schema work and not JSON parsing.
  static const Json kMetadata = Json::parse(R"({
    "type": "slave", "view": "internal", "masters": ["192.0.2.1", "192.0.2.2 key k1"],
    "allow-transfer": ["any"], "notify": "explicit", "notify-source": "192.0.2.53", "$exists": true
  })");
  return kMetadata;
}

void BM_ValidateZoneMetadata(benchmark::State& state) {
  // The validator is compiled before the loop, so only is_valid is timed.
  const jsonschema::Validator validator(
      radedevor::make_zone_schema(radedevor::CREATE_ZONE_SCHEMA_ID));
  for (auto _ : state) benchmark::DoNotOptimize(validator.is_valid(zone_metadata()));
}
BENCHMARK(BM_ValidateZoneMetadata);

void BM_FirstViolationOfZoneMetadata(benchmark::State& state) {
  const jsonschema::Validator validator(
      radedevor::make_zone_schema(radedevor::CREATE_ZONE_SCHEMA_ID));
  // The copy is changed once, before the loop, so every iteration validates the same altered
  // document.
  Json bad = zone_metadata();
  bad["masters"] = Json::array();
  for (auto _ : state) benchmark::DoNotOptimize(validator.validate(bad));
}
BENCHMARK(BM_FirstViolationOfZoneMetadata);

void BM_CompileZoneSchema(benchmark::State& state) {
  const Json schema = radedevor::make_zone_schema(radedevor::CREATE_ZONE_SCHEMA_ID);
  // Each iteration builds and throws away a Validator from the same schema, timing compilation
  // alone.
  for (auto _ : state) benchmark::DoNotOptimize(jsonschema::Validator(schema));
}
BENCHMARK(BM_CompileZoneSchema);

void BM_CheckZoneSchemaAgainstMetaSchema(benchmark::State& state) {
  // The schema is built outside the loop, so only the meta-schema check is timed.
  const Json schema = radedevor::make_zone_schema(radedevor::CREATE_ZONE_SCHEMA_ID);
  for (auto _ : state) benchmark::DoNotOptimize(jsonschema::check_schema(schema));
}
BENCHMARK(BM_CheckZoneSchemaAgainstMetaSchema);

}  // namespace
