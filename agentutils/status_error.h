// A failure that carries the gRPC status its call must end with. Handlers
// raise it for every failure they detect themselves; the status interceptor
// copies its code and details to the call.
#ifndef AGENTUTILS_STATUS_ERROR_H_
#define AGENTUTILS_STATUS_ERROR_H_

#include <stdexcept>
#include <string>

#include <grpcpp/support/status.h>

namespace agentutils {

class StatusError : public std::runtime_error {
 public:
  // `code` is never OK; `details` becomes the call's status details verbatim.
  StatusError(grpc::StatusCode code, std::string details);

  grpc::StatusCode code() const { return code_; }
  const std::string& details() const { return details_; }

 private:
  grpc::StatusCode code_;
  std::string details_;
};

}  // namespace agentutils

#endif  // AGENTUTILS_STATUS_ERROR_H_
