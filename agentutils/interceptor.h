// The server-side interceptor shape of the call pipeline: each step receives
// the next step, the decoded request, the call context and the full method
// path ("/package.Service/Method"), and returns what the next step returns
// (the handler fills the reply or writes the stream itself).
#ifndef AGENTUTILS_INTERCEPTOR_H_
#define AGENTUTILS_INTERCEPTOR_H_

#include <functional>
#include <string_view>

#include <google/protobuf/message.h>

#include "agentutils/authcontext.h"

namespace agentutils {

using CallStep = std::function<void(const google::protobuf::Message& request, CallContext& context,
                                    std::string_view method_path)>;

class ServerInterceptor {
 public:
  virtual ~ServerInterceptor() = default;
  virtual void intercept(const CallStep& next, const google::protobuf::Message& request,
                         CallContext& context, std::string_view method_path) const = 0;
};

}  // namespace agentutils

#endif  // AGENTUTILS_INTERCEPTOR_H_
