// The call pipeline that every service method runs its handler through.
#ifndef RADEDEVOR_PIPELINE_PIPELINE_H_
#define RADEDEVOR_PIPELINE_PIPELINE_H_

#include <functional>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include "agentutils/authcontext.h"
#include "agentutils/interceptor.h"

namespace radedevor {

// Calls handled at once; further calls wait for one of them to end.
inline constexpr int WORKER_LIMIT = 10;

// Calls that may wait for a worker at once. Each waiting call holds a
// thread of the gRPC library; a call that arrives while WORKER_LIMIT +
// WAITING_LIMIT calls are in the agent is answered at once by the library
// with RESOURCE_EXHAUSTED "Server Threadpool Exhausted", without a record.
inline constexpr int WAITING_LIMIT = 100;

// Caps the call threads of the server that `builder` makes so that calls
// past WAITING_LIMIT are refused instead of each costing a thread.
void limit_call_threads(grpc::ServerBuilder& builder);

// Makes `chain` (outermost first, each living as long as the program) the
// steps every later call runs through before its handler. The program sets
// it once, before its server takes calls; the steps themselves belong to the
// layer that starts the server, which the pipeline must not depend on.
void set_interceptors(std::vector<const agentutils::ServerInterceptor*> chain);

// Runs one call (unary or server-streaming) through the chain of
// set_interceptors, then the handler, and returns the call's status, its
// details made client_safe_details. The handler fills the reply or writes
// the stream; it reports failures by throwing. A call whose client goes (cancels, or its
// deadline passes) while it waits for a worker is not run and ends
// CANCELLED or DEADLINE_EXCEEDED.
grpc::Status run_call(grpc::ServerContext* context, std::string_view method_path,
                      const google::protobuf::Message& request,
                      const std::function<void(agentutils::CallContext& call)>& handler);

}  // namespace radedevor

#endif  // RADEDEVOR_PIPELINE_PIPELINE_H_
