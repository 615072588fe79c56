// How a command channel is shown in log records, failure traces and status
// texts: never with its secret.
#ifndef AGENTUTILS_REDACT_H_
#define AGENTUTILS_REDACT_H_

#include <string>
#include <string_view>

namespace agentutils {

// `channel` cut just before its second "#", so that a literal
// "address#port#secret" shows as "address#port". A text with fewer than two
// "#" (a channel name, a literal without a secret) is returned unchanged.
std::string redact_channel(std::string_view channel);

}  // namespace agentutils

#endif  // AGENTUTILS_REDACT_H_
