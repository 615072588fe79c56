// Ends the client connection that floods the agent with calls it cancels at
// once (an HTTP/2 rapid reset). The gRPC the agent links reads such a flood
// faster than its call threads take calls, if they take any: it keeps every
// call in an unbounded queue, its memory grows with the flood, and other
// clients' calls wait behind it. No call of the flood may ever reach the
// agent's own code, so the guard watches from outside: a small call of its
// own through an in-process channel, answered at once by a server that
// takes calls. When that call has waited STALL_TIME, the guard shuts down
// the connection that received the most bytes over the next SAMPLE_TIME,
// which ends the flood at its source.
#ifndef RADEDEVOR_APP_FLOOD_GUARD_H_
#define RADEDEVOR_APP_FLOOD_GUARD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "radedevor/app/connections.h"

namespace radedevor {

inline constexpr std::chrono::milliseconds STALL_TIME(500);
inline constexpr std::chrono::milliseconds SAMPLE_TIME(250);
// Fewer bytes than this over SAMPLE_TIME are no flood: the server is only busy.
inline constexpr std::uint64_t FLOOD_BYTES = 16 * 1024;

class FloodGuard {
 public:
  // Watches `server` and ends connections among `connections`; both must
  // outlive the guard.
  FloodGuard(grpc::Server& server, Connections& connections);
  // Cancels the call it has out and waits for its end.
  ~FloodGuard();
  FloodGuard(const FloodGuard&) = delete;
  FloodGuard& operator=(const FloodGuard&) = delete;

  // One step of the watch; the listener's thread runs it every tick.
  void tick();

  // Connections this guard has ended.
  int connections_ended() const { return ended_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Probe {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
    grpc::Status status;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> call;
    Clock::time_point sent;
  };

  // Takes the probe's answer, if it has come.
  void collect();
  // Ends the connection that received the most since `sample_`.
  void end_busiest();

  Connections& connections_;
  grpc::CompletionQueue queue_;
  grpc::GenericStub stub_;
  std::unique_ptr<Probe> probe_;  // the call out, if any
  Clock::time_point next_probe_{};
  std::uint64_t last_received_ = 0;  // by all connections, when the last probe went out
  std::optional<std::map<std::string, std::uint64_t, std::less<>>> sample_;
  Clock::time_point sampled_{};
  std::atomic<int> ended_{0};
};

}  // namespace radedevor

#endif  // RADEDEVOR_APP_FLOOD_GUARD_H_
