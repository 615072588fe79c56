// The call pipeline that every service method runs its handler through.
#ifndef RADEDEVOR_APP_PIPELINE_H_
#define RADEDEVOR_APP_PIPELINE_H_

#include <functional>
#include <string_view>

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include "agentutils/authcontext.h"

namespace radedevor {

// Calls handled at once; further calls wait for one of them to end.
inline constexpr int WORKER_LIMIT = 10;

// Runs one call (unary or server-streaming) through ExceptionLogger ->
// ExceptionToStatusInterceptor -> CredentialValidator -> handler, and returns
// the call's status. On paths that need credentials the handler receives a
// RadeDevorContext (see credentials_of). The handler fills the reply or
// writes the stream; it reports failures by throwing.
grpc::Status run_call(grpc::ServerContext* context, std::string_view method_path,
                      const google::protobuf::Message& request,
                      const std::function<void(agentutils::CallContext& call)>& handler);

}  // namespace radedevor

#endif  // RADEDEVOR_APP_PIPELINE_H_
