#include "radedevor/app/pipeline.h"

#include <semaphore>
#include <vector>

#include "agentutils/interceptor.h"
#include "radedevor/app/interceptors.h"
#include "radedevor/status_error.h"

namespace radedevor {
namespace {

// gRPC's own thread quota rejects calls over the limit with
// RESOURCE_EXHAUSTED; calls must wait instead, so the limit is this gate.
std::counting_semaphore<>& worker_gate() {
  static std::counting_semaphore<> gate(WORKER_LIMIT);
  return gate;
}

class WorkerPermit {
 public:
  WorkerPermit() { worker_gate().acquire(); }
  ~WorkerPermit() { worker_gate().release(); }
  WorkerPermit(const WorkerPermit&) = delete;
  WorkerPermit& operator=(const WorkerPermit&) = delete;
};

}  // namespace

grpc::Status run_call(grpc::ServerContext* context, std::string_view method_path,
                      const google::protobuf::Message& request,
                      const std::function<void(agentutils::CallContext& call)>& handler) {
  WorkerPermit permit;
  agentutils::CallContext call(context);
  const auto& interceptors = get_interceptors();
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
  } catch (const StatusError&) {
    // Its code and details are already the call's status.
  }
  return call.status();
}

}  // namespace radedevor
