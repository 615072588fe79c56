/*
 * Wraps the next step so that a StatusError's code and details reach the call's status before the
 * same exception is rethrown. Any other exception skips the catch.
 */
#include "agentutils/grpc_exception_interceptor.h"

#include "agentutils/status_error.h"

namespace agentutils {

void ExceptionToStatusInterceptor::intercept(const CallStep& next,
                                             const google::protobuf::Message& request,
                                             CallContext& context,
                                             std::string_view method_path) const {
  try {
    next(request, context, method_path);
  } catch (const StatusError& e) {
    context.set_code(e.code());
    context.set_details(e.details());
    throw;
  }
}

}  // namespace agentutils
