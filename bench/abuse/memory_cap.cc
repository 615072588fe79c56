#include "bench/abuse/memory_cap.h"

#include <signal.h>

#include <cstdio>
#include <stdexcept>

#include "bench/e2e/procstat.h"

namespace abuse {
namespace {

constexpr std::chrono::seconds kTraceInterval(10);

}  // namespace

MemoryCap::MemoryCap(pid_t pid, long cap_mib, std::function<void()> before_kill)
    : pid_(pid), cap_kib_(cap_mib * 1024), start_(std::chrono::steady_clock::now()) {
  e2e::reset_peak(pid);
  thread_ = std::thread([this, before_kill = std::move(before_kill)] {
    auto next_trace = start_ + kTraceInterval;
    for (; !stop_; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      try {
        peak_kib_ = e2e::status_kib(pid_, "VmHWM");
        if (std::chrono::steady_clock::now() >= next_trace) {
          const long resident = e2e::status_kib(pid_, "VmRSS");
          std::lock_guard lock(mu_);
          trace_kib_.push_back(resident);
          next_trace += kTraceInterval;
        }
      } catch (const std::exception&) {
        return;  // the agent has ended
      }
      if (peak_kib_ > cap_kib_) {
        before_kill();
        ::kill(pid_, SIGKILL);
        killed_at_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        return;
      }
    }
  });
}

void MemoryCap::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (killed_at_ms_ < 0) {
    try {
      peak_kib_ = e2e::status_kib(pid_, "VmHWM");
    } catch (const std::exception&) {
      // The agent ended: the last figure read stands.
    }
  }
}

std::string MemoryCap::peak() const {
  char text[80];
  if (killed_at_ms_ >= 0) {
    std::snprintf(text, sizeof text, "over %ld MiB (killed %.1f s in)", cap_kib_ / 1024,
                  killed_at_ms_ / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", peak_kib_ / 1024.0);
  }
  return text;
}

std::string MemoryCap::resident_trace() const {
  std::lock_guard lock(mu_);
  if (trace_kib_.empty()) return "none";
  std::string text;
  char item[48];
  for (std::size_t i = 0; i < trace_kib_.size(); ++i) {
    std::snprintf(item, sizeof item, "%s%lld s %.1f", i == 0 ? "" : ", ",
                  static_cast<long long>((i + 1) * kTraceInterval.count()), trace_kib_[i] / 1024.0);
    text += item;
  }
  return text + " MiB";
}

}  // namespace abuse
