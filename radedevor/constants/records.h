#ifndef RADEDEVOR_CONSTANTS_RECORDS_H_
#define RADEDEVOR_CONSTANTS_RECORDS_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "radedevor/service/model.h"

namespace radedevor {

// One record type the agent reads and writes: its mnemonic and its RR type code.
struct SupportedRecordType {
  std::string_view type;
  std::uint16_t value;
};

// Every record type the agent supports, in ascending code order. The
// mnemonics are the type texts that name a record type and are published
// as the agent's capabilities in this order.
extern const std::array<SupportedRecordType, 67> SUPPORTED_RECORD_TYPES;

// Placeholders that make a new master zone loadable when its initial records
// lack an SOA or NS. The host names lie under the reserved TLD "invalid", so
// they can never resolve to a real server.
inline const Record DEFAULT_SOA_RECORD{
    "@", "SOA", 3600, "primary.zoneward.invalid hostmaster 2006053101 600 120 3600000 300",
    std::nullopt};
inline const Record DEFAULT_NS_RECORD{"@", "NS", 3600, "ns.zoneward.invalid", std::nullopt};

}  // namespace radedevor

#endif  // RADEDEVOR_CONSTANTS_RECORDS_H_
