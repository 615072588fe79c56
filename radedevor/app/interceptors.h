// The agent's own pipeline steps and the pipeline order.
#ifndef RADEDEVOR_APP_INTERCEPTORS_H_
#define RADEDEVOR_APP_INTERCEPTORS_H_

#include <array>
#include <string>
#include <string_view>

#include "agentutils/interceptor.h"

namespace radedevor {

// Method paths beginning with one of these are served without credentials.
inline constexpr std::array<std::string_view, 4> CREDENTIAL_EXEMPT_PREFIXES = {
    "/tollvane.agent.capability", "/tollvane.agent.catalog", "/tollvane.agent.credential",
    "/tollvane.agent.v1"};

// Logs each call's start and turns failures that no inner step mapped into
// the call's status as radedevor/failure.h states: command-channel failures
// become UNKNOWN with their text, anything else INTERNAL with a fresh trace
// id. StatusError passes through.
class ExceptionLogger : public agentutils::ServerInterceptor {
 public:
  void intercept(const agentutils::CallStep& next, const google::protobuf::Message& request,
                 agentutils::CallContext& context, std::string_view method_path) const override;
};

// Gives the handler a RadeDevorContext, built from the credentials header,
// on every path outside CREDENTIAL_EXEMPT_PREFIXES.
class CredentialValidator : public agentutils::ServerInterceptor {
 public:
  void intercept(const agentutils::CallStep& next, const google::protobuf::Message& request,
                 agentutils::CallContext& context, std::string_view method_path) const override;
};

// Makes ExceptionLogger, ExceptionToStatusInterceptor, CredentialValidator
// (outermost first) the chain of every call that run_call runs.
void install_interceptors();

// A random version-4 UUID in canonical lower-case form.
std::string new_trace_id();

}  // namespace radedevor

#endif  // RADEDEVOR_APP_INTERCEPTORS_H_
