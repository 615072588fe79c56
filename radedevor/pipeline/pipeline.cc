#include "radedevor/pipeline/pipeline.h"

#include <chrono>
#include <semaphore>
#include <utility>
#include <vector>

#include <grpcpp/resource_quota.h>

#include "agentutils/interceptor.h"
#include "radedevor/pipeline/status_details.h"
#include "radedevor/pipeline/worker_permit.h"
#include "radedevor/status_error.h"

namespace radedevor {
namespace {

// gRPC's own thread quota refuses calls past it with RESOURCE_EXHAUSTED;
// calls within WAITING_LIMIT must wait instead, so the worker limit is this
// gate and the quota only bounds the waiting.
std::counting_semaphore<>& worker_gate() {
  static std::counting_semaphore<> gate(WORKER_LIMIT);
  return gate;
}

std::vector<const agentutils::ServerInterceptor*>& installed_chain() {
  static std::vector<const agentutils::ServerInterceptor*> chain;
  return chain;
}

bool client_gone(const agentutils::CallContext& call) {
  return call.is_cancelled() ||
         call.time_remaining() <= std::chrono::system_clock::duration::zero();
}

grpc::Status gone_status(const agentutils::CallContext& call) {
  if (call.time_remaining() <= std::chrono::system_clock::duration::zero()) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                        "Deadline exceeded while waiting for a worker");
  }
  return grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled while waiting for a worker");
}

}  // namespace

void limit_call_threads(grpc::ServerBuilder& builder) {
  // The one thread past the calls' is the library's poller, which refuses a
  // call when it may make no other thread.
  grpc::ResourceQuota quota("zoneward-calls");
  quota.SetMaxThreads(WORKER_LIMIT + WAITING_LIMIT + 1);
  builder.SetResourceQuota(quota);
}

void set_interceptors(std::vector<const agentutils::ServerInterceptor*> chain) {
  installed_chain() = std::move(chain);
}

grpc::Status run_call(grpc::ServerContext* context, std::string_view method_path,
                      const google::protobuf::Message& request,
                      const std::function<void(agentutils::CallContext& call)>& handler) {
  agentutils::CallContext call(context);
  WorkerPermit permit(worker_gate(), [&call] { return client_gone(call); });
  if (!permit.held()) return gone_status(call);
  const auto& interceptors = installed_chain();
  // steps[i] runs interceptor i with steps[i + 1] as its next step; the last
  // step is the handler.
  std::vector<agentutils::CallStep> steps(interceptors.size() + 1);
  steps.back() = [&handler](const google::protobuf::Message&, agentutils::CallContext& c,
                            std::string_view) { handler(c); };
  for (std::size_t i = interceptors.size(); i-- > 0;) {
    steps[i] = [&steps, &interceptors, i](const google::protobuf::Message& r,
                                          agentutils::CallContext& c, std::string_view path) {
      interceptors[i]->intercept(steps[i + 1], r, c, path);
    };
  }
  try {
    steps.front()(request, call, method_path);
  } catch (const StatusError& failure) {
    // A step of the chain may already have made it the call's status; when
    // none did (no chain, or one without the status step) the call must
    // still end with it, never OK.
    if (call.status().ok()) {
      call.set_code(failure.code());
      call.set_details(failure.details());
    }
  }
  grpc::Status status = call.status();
  if (status.ok()) return status;
  return grpc::Status(status.error_code(), client_safe_details(status.error_message()));
}

}  // namespace radedevor
