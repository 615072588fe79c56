// Feeds frame bodies (no secret) to from_wire and gives the decoded `_data`
// to the zone mapping, as a "zone.get" reply or "zone.mget" item would be.
// A reply the mapping cannot carry must fail with its documented exceptions,
// never crash or throw anything else.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "radedevor/logging/log.h"
#include "radedevor/utils/mapper.h"
#include "vevez/exceptions.h"
#include "vevez/wire.h"

// Skipped zone types would otherwise write an INFO record per run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  radedevor::configure_logging(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  vevez::Table message;
  try {
    message = vevez::from_wire(body, std::nullopt);
  } catch (const vevez::CCException&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const vevez::Table* reply = message.table("_data");
  if (reply == nullptr) return 0;
  try {
    std::optional<radedevor::Zone> zone = radedevor::response_to_zone(*reply);
    if (zone) {
      radedevor::PbZone out = radedevor::radedevor_zone_to_pb_zone(*zone);
      if (out.dns_name().empty() || out.dns_name().back() != '.') __builtin_trap();
    }
  } catch (const std::runtime_error&) {
    return 0;
  }
  return 0;
}
