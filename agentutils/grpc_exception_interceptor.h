// Copies the code and details of a StatusError raised further in to the
// call's status, then lets the failure continue outward. Other failures pass
// through untouched.
#ifndef AGENTUTILS_GRPC_EXCEPTION_INTERCEPTOR_H_
#define AGENTUTILS_GRPC_EXCEPTION_INTERCEPTOR_H_

#include "agentutils/interceptor.h"

namespace agentutils {

class ExceptionToStatusInterceptor : public ServerInterceptor {
 public:
  void intercept(const CallStep& next, const google::protobuf::Message& request,
                 CallContext& context, std::string_view method_path) const override;
};

}  // namespace agentutils

#endif  // AGENTUTILS_GRPC_EXCEPTION_INTERCEPTOR_H_
