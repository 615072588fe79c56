#ifndef RADEDEVOR_CONSTANTS_RECORDS_H_
#define RADEDEVOR_CONSTANTS_RECORDS_H_

#include <array>
#include <cstdint>
#include <string_view>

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

}  // namespace radedevor

#endif  // RADEDEVOR_CONSTANTS_RECORDS_H_
