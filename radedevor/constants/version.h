// The agent's version: printed by --version, logged at start-up and returned
// by GetAgent.
#ifndef RADEDEVOR_CONSTANTS_VERSION_H_
#define RADEDEVOR_CONSTANTS_VERSION_H_

#include <string_view>

namespace radedevor {

inline constexpr std::string_view VERSION = "0.2.0";

}  // namespace radedevor

#endif  // RADEDEVOR_CONSTANTS_VERSION_H_
