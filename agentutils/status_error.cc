/*
 * Keeps the code and the details apart; the details also serve as what().
 */
#include "agentutils/status_error.h"

#include <utility>

namespace agentutils {

StatusError::StatusError(grpc::StatusCode code, std::string details)
    : std::runtime_error(details), code_(code), details_(std::move(details)) {}

}  // namespace agentutils
