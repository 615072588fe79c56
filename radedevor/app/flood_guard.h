// Ends the client connection that stalls the agent with a flood of calls,
// such as an HTTP/2 rapid reset: calls opened and cancelled at once. The
// gRPC the agent links gives every such call a thread and keeps the ones it
// cannot take yet in an unbounded queue; once its threads are spent, they
// wait inside the library for the flooded connection, no call ends, and the
// queue grows with the flood. The guard sees that stall from outside the
// library's threads and shuts down the connection that brought the most
// calls while the agent was busy, which ends the flood at its source.
#ifndef RADEDEVOR_APP_FLOOD_GUARD_H_
#define RADEDEVOR_APP_FLOOD_GUARD_H_

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <grpcpp/server.h>

#include "radedevor/app/connections.h"

namespace radedevor {

// Call threads held inside the library, outside any handler, that make a
// stall once no call has ended for STALL_TIME.
inline constexpr int STALLED_CALLS = 50;
inline constexpr std::chrono::milliseconds STALL_TIME(1000);

class FloodGuard : public grpc::Server::GlobalCallbacks {
 public:
  // The guard of the process, installed as gRPC's global callbacks on the
  // first call, before any server is built; it guards no connections until
  // watch() names them.
  static FloodGuard& install();

  // Guards `connections` from now on (nullptr: none). They must outlive the
  // guard's use of them, that is until watch(nullptr) returns.
  void watch(Connections* connections);

  // Looks for a stall and, finding one, shuts down the connection that
  // brought the most calls while the agent was busy. Called now and then
  // from a thread of the agent's own, since the library's may all be held.
  void check();

  // Connections this guard has ended.
  int connections_ended() const { return ended_.load(std::memory_order_relaxed); }

  void PreSynchronousRequest(grpc::ServerContext* context) override;
  void PostSynchronousRequest(grpc::ServerContext* context) override;

 private:
  FloodGuard() = default;

  // Calls between their two callbacks, and when one last ended.
  std::atomic<int> in_flight_{0};
  std::atomic<std::chrono::steady_clock::rep> last_end_{0};
  std::atomic<int> ended_{0};
  std::mutex mu_;
  Connections* connections_ = nullptr;
  std::chrono::steady_clock::time_point window_start_{};
  // Calls that came while more than the workers were in, by peer, in the
  // current window: naming a call's peer costs an allocation and a lock,
  // so only calls that find the agent busy are counted.
  std::map<std::string, int> busy_calls_;
};

}  // namespace radedevor

#endif  // RADEDEVOR_APP_FLOOD_GUARD_H_
