// What /proc tells of a running process: the CPU time it has used and its
// resident memory, now and at its peak.
#ifndef BENCH_E2E_PROCSTAT_H_
#define BENCH_E2E_PROCSTAT_H_

#include <sys/types.h>

#include <string_view>

namespace e2e {

// User plus system CPU time of all the process's threads, in seconds, at
// the resolution of clock ticks.
double cpu_seconds(pid_t pid);

// The CPU time a process has used since the meter was made or restarted.
class CpuMeter {
 public:
  explicit CpuMeter(pid_t pid) : pid_(pid), start_(cpu_seconds(pid)) {}
  void restart() { start_ = cpu_seconds(pid_); }
  double seconds() const { return cpu_seconds(pid_) - start_; }

 private:
  pid_t pid_;
  double start_;
};

// A size field of /proc/PID/status ("VmRSS", "VmHWM"), in KiB.
long status_kib(pid_t pid, std::string_view field);

// Sets the peak resident size (VmHWM) back to the current one; false when
// the kernel refuses.
bool reset_peak(pid_t pid);

}  // namespace e2e

#endif  // BENCH_E2E_PROCSTAT_H_
