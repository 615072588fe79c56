// Watches an agent's resident memory while it is flooded and kills it past
// a cap, so that a flood cannot take the memory of a machine others share;
// what it reports is the agent's peak.
#ifndef BENCH_ABUSE_MEMORY_CAP_H_
#define BENCH_ABUSE_MEMORY_CAP_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

 private:
  const pid_t pid_;
  const long cap_kib_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<long> peak_kib_{0};
  std::atomic<long long> killed_at_ms_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace abuse

#endif  // BENCH_ABUSE_MEMORY_CAP_H_
