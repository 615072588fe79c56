// A CPU cgroup of its own for the agent under measurement, so that it runs
// as in a container with a small CPU limit: made under the machine's cpu
// controller, cgroup v1 or v2, and removed with the object.
#ifndef BENCH_ABUSE_CPU_CGROUP_H_
#define BENCH_ABUSE_CPU_CGROUP_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace abuse {

// A cgroup hierarchy that may carry the cpu controller.
struct CpuHierarchy {
  enum class Version { kV1, kV2 };
  Version version = Version::kV1;
  std::filesystem::path root;

  bool operator==(const CpuHierarchy&) const = default;
};

// The hierarchies that `mounts` (the text of /proc/self/mounts) names: every
// cgroup v1 mount of the cpu controller, then every cgroup v2 mount, whose
// controllers only the mount itself tells.
std::vector<CpuHierarchy> cpu_hierarchies(std::string_view mounts);

// The quota per `period_us` that grants `cpus` CPUs (0.25: a quarter of
// one), never below the least the kernel takes (1 ms).
long quota_us(double cpus, long period_us);

class CpuCgroup {
 public:
  // A new group limited to `cpus` CPUs in the first of the machine's
  // hierarchies that lets one be made; nullptr where none does, and `why`
  // then tells what each one refused.
  static std::unique_ptr<CpuCgroup> create(double cpus, std::string& why);
  // Moves the processes still in the group to its parent and removes it.
  ~CpuCgroup();
  CpuCgroup(const CpuCgroup&) = delete;
  CpuCgroup& operator=(const CpuCgroup&) = delete;

  // Moves process `pid`, every thread of it, into the group; throws when the
  // kernel refuses.
  void add(pid_t pid) const;
  const std::filesystem::path& path() const { return dir_; }
  // "cgroup v1 /sys/fs/cgroup/cpu/x, 25000 us per 100000 us".
  std::string describe() const;
  // The group's cpu.stat (periods, throttled periods and time) on one line.
  std::string stat() const;

 private:
  CpuCgroup(CpuHierarchy hierarchy, std::filesystem::path dir, long quota, long period,
            bool enabled_cpu);

  const CpuHierarchy hierarchy_;
  const std::filesystem::path dir_;
  const long quota_;
  const long period_;
  // Whether making the group enabled the cpu controller in the v2 root's
  // subtree, which removing it then turns off again.
  const bool enabled_cpu_;
};

}  // namespace abuse

#endif  // BENCH_ABUSE_CPU_CGROUP_H_
