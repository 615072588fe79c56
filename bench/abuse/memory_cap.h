// Watches an agent's resident memory while it is flooded and kills it past
// a cap, so that a flood cannot take the memory of a machine others share;
// what it reports is the agent's peak, and its size every 10 s.
#ifndef BENCH_ABUSE_MEMORY_CAP_H_
#define BENCH_ABUSE_MEMORY_CAP_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace abuse {

class MemoryCap {
 public:
  // Sets the agent's peak back to its present size and starts watching.
  // Past the cap it runs `before_kill` (which stops the flood, so that what
  // the flood counts ends with the agent) and then kills the agent.
  MemoryCap(pid_t pid, long cap_mib, std::function<void()> before_kill);
  ~MemoryCap() { stop(); }
  MemoryCap(const MemoryCap&) = delete;
  MemoryCap& operator=(const MemoryCap&) = delete;

  // Stops watching.
  void stop();
  // "812.3 MiB", or "over 8192 MiB (killed 12.3 s in)" when the cap was hit.
  std::string peak() const;
  // The resident size at each 10 s since the start: "10 s 412.0, 20 s
  // 655.3 MiB"; "none" before the first.
  std::string resident_trace() const;

 private:
  const pid_t pid_;
  const long cap_kib_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<long> peak_kib_{0};
  std::atomic<long long> killed_at_ms_{-1};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<long> trace_kib_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace abuse

#endif  // BENCH_ABUSE_MEMORY_CAP_H_
