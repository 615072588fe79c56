// One zone-file line read into a record of a given zone: owner, TTL, type and
// canonical data text.
#ifndef DNSTEXT_ZONE_LINE_H_
#define DNSTEXT_ZONE_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dnstext/name.h"

namespace dnstext {

// One record of a zone-file line, names relative to the zone.
struct ZoneRecord {
  std::string owner;  // "@" for the zone itself
  std::string type;   // mnemonic, or "TYPE" and the code
  std::uint32_t ttl = 0;
  std::string data;  // canonical presentation, names below the zone relative
};

// Reads one zone-file line of the zone `origin`: owner (a line starting with a
// blank belongs to the zone itself), TTL and class IN in either order, type and
// data. There are no directives and no default TTL; an SOA without TTL takes
// its minimum. A carriage return at the end of the line is ignored. Gives
// nullopt for a line without record (empty or comment only) and for an owner
// outside the zone. Throws ParseError with the reason.
std::optional<ZoneRecord> read_zone_line(std::string_view line, const Name& origin);

}  // namespace dnstext

#endif  // DNSTEXT_ZONE_LINE_H_
