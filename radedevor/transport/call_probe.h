// A small call of the agent's own, answered at once by a gRPC server that
// takes calls: how the flood guard tells that the library has stopped
// taking them, which no code of the agent's own can see from inside.
#ifndef RADEDEVOR_TRANSPORT_CALL_PROBE_H_
#define RADEDEVOR_TRANSPORT_CALL_PROBE_H_

#include <memory>
#include <string>

#include <grpcpp/server.h>

namespace radedevor {

inline constexpr char PROBE_METHOD[] = "/zoneward.internal.FloodGuard/Probe";

class CallProbe {
 public:
  virtual ~CallProbe() = default;
  // Sends the call; only after the last one was answered.
  virtual void send() = 0;
  // Whether the call sent last has been answered. Never blocks.
  virtual bool answered() = 0;
};

// A probe through `server`'s in-process channel, to `method`: by default
// one no service has, which the library answers UNIMPLEMENTED on a call
// thread without any of the agent's handlers or limits, so its answer is
// late only when the library takes no calls. `server` must outlive the
// probe.
std::unique_ptr<CallProbe> in_process_probe(grpc::Server& server,
                                            std::string method = PROBE_METHOD);

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_CALL_PROBE_H_
