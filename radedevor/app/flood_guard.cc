#include "radedevor/app/flood_guard.h"

#include <grpcpp/server_context.h>

#include "radedevor/logging/log.h"
#include "radedevor/pipeline/pipeline.h"

namespace radedevor {
namespace {

// How long calls that found the agent busy are counted before the count
// starts again; long enough to hold any flood that leads to a stall.
constexpr std::chrono::seconds kBusyWindow(10);

std::chrono::steady_clock::rep now_ticks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

FloodGuard& FloodGuard::install() {
  // gRPC takes one, once, before its first server, and owns it from then on.
  static FloodGuard* guard = [] {
    auto* made = new FloodGuard();
    grpc::Server::SetGlobalCallbacks(made);
    return made;
  }();
  return *guard;
}

void FloodGuard::watch(Connections* connections) {
  std::lock_guard lock(mu_);
  connections_ = connections;
  busy_calls_.clear();
}

void FloodGuard::PreSynchronousRequest(grpc::ServerContext* context) {
  if (in_flight_.fetch_add(1, std::memory_order_relaxed) < WORKER_LIMIT) return;
  std::string peer = context->peer();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (now - window_start_ >= kBusyWindow) {
    busy_calls_.clear();
    window_start_ = now;
  }
  ++busy_calls_[std::move(peer)];
}

void FloodGuard::PostSynchronousRequest(grpc::ServerContext*) {
  last_end_.store(now_ticks(), std::memory_order_relaxed);
  in_flight_.fetch_sub(1, std::memory_order_relaxed);
}

void FloodGuard::check() {
  // Calls in handlers may wait on a worker or on a DNS server for long, as
  // they should; a stall is calls held inside the library itself.
  const int held = in_flight_.load(std::memory_order_relaxed) - calls_in_handlers();
  const auto quiet =
      std::chrono::steady_clock::duration(now_ticks() - last_end_.load(std::memory_order_relaxed));
  if (held < STALLED_CALLS || quiet < STALL_TIME) return;
  std::lock_guard lock(mu_);
  if (connections_ == nullptr || busy_calls_.empty()) return;
  auto busiest = busy_calls_.begin();
  for (auto it = busy_calls_.begin(); it != busy_calls_.end(); ++it) {
    if (it->second > busiest->second) busiest = it;
  }
  if (connections_->shut_down(busiest->first)) {
    ended_.fetch_add(1, std::memory_order_relaxed);
    get_logger("app")->warn(
        "Closed the connection of {}: {} calls held in the RPC library and none ended for {} ms; "
        "it brought {} calls while the agent was busy",
        busiest->first, held, std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count(),
        busiest->second);
  }
  busy_calls_.clear();
}

}  // namespace radedevor
