// Feeds JSON texts as the metadata of an API zone through the mapping of
// CreateZone and UpdateZone: schema check, metadata to options, initial
// records of a master zone and the properties of the reply. Metadata comes
// from the network, so the mapping may refuse it only by throwing.
#include <cstdint>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "radedevor/logging/log.h"
#include "radedevor/utils/mapper.h"
#include "radedevor/utils/struct_json.h"

// Skipped initial records would otherwise write an ERROR record per run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  radedevor::configure_logging(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::ordered_json metadata = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!metadata.is_object()) return 0;
  radedevor::PbZone request;
  request.set_dns_name("zone.example");
  try {
    *request.mutable_metadata() = radedevor::dict_to_pb_struct(metadata);
  } catch (const std::exception&) {
    return 0;
  }
  for (bool update : {false, true}) {
    try {
      const radedevor::Zone zone = radedevor::pb_zone_to_radedevor_zone(request, update);
      // "zone-type" leads the options of every zone built from metadata.
      if (!metadata.empty() && (zone.fields.empty() || zone.fields.begin().key() != "zone-type"))
        __builtin_trap();
      for (const auto& [key, value] : zone.fields.items()) radedevor::option_to_value(value);
      if (zone.type == radedevor::ZoneType::kMaster)
        radedevor::get_initial_records_from_pb_zone(request);
      radedevor::get_quarvel_properties(zone);
    } catch (const std::exception&) {
      // Refusals become failure statuses of the call.
    }
  }
  return 0;
}
