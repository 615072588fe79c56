// Small helpers for DNS names as the agent exchanges them.
#ifndef AGENTUTILS_DNSUTILS_H_
#define AGENTUTILS_DNSUTILS_H_

#include <string>
#include <string_view>

namespace agentutils {

// `name` with a final "." appended when it lacks one; "" gives ".".
std::string fully_qualify(std::string_view name);

}  // namespace agentutils

#endif  // AGENTUTILS_DNSUTILS_H_
