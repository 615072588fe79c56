// The agent's status-carrying failure: `StatusError(code, details)`.
// It lives in agentutils so the generic status interceptor can map it.
#ifndef RADEDEVOR_STATUS_ERROR_H_
#define RADEDEVOR_STATUS_ERROR_H_

#include "agentutils/status_error.h"

namespace radedevor {

using StatusError = agentutils::StatusError;

}  // namespace radedevor

#endif  // RADEDEVOR_STATUS_ERROR_H_
