#include "radedevor/constants/records.h"

#include "dnstext/types.h"

namespace radedevor {

// The presentation layer's table of named types is the one list of record
// types; the agent supports every type in it.
constinit const std::array<SupportedRecordType, 67> SUPPORTED_RECORD_TYPES = [] {
  static_assert(dnstext::TYPE_NAMES.size() == 67);
  std::array<SupportedRecordType, 67> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {dnstext::TYPE_NAMES[i].mnemonic, dnstext::TYPE_NAMES[i].code};
  }
  return out;
}();

}  // namespace radedevor
