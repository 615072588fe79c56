// Zone-file lines from untrusted text. A line that gives a record must give
// the same record when written back as a line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dnstext/error.h"
#include "dnstext/name.h"
#include "dnstext/zone_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size) {
  static const dnstext::Name origin = dnstext::parse_origin("zone.example");
  // A view of the fuzzer's own buffer, so that reading past it is caught.
  const std::string_view line(reinterpret_cast<const char*>(bytes), size);
  std::optional<dnstext::ZoneRecord> record;
  try {
    record = dnstext::read_zone_line(line, origin);
  } catch (const dnstext::ParseError&) {
    return 0;
  }
  if (!record) return 0;
  std::string written = record->owner + " " + std::to_string(record->ttl) + " IN " + record->type +
                        " " + record->data;
  try {
    std::optional<dnstext::ZoneRecord> again = dnstext::read_zone_line(written, origin);
    if (!again || again->owner != record->owner || again->type != record->type ||
        again->ttl != record->ttl || again->data != record->data) {
      std::abort();
    }
  } catch (const dnstext::ParseError&) {
    std::abort();
  }
  return 0;
}
