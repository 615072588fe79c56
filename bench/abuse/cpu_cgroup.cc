/*
 * Finds the mounted cgroup hierarchies that have the cpu controller, v1 ones first, and makes a
 * per-process group capped at a CPU quota in the first one that accepts it. On each failure,
 * create() undoes its own steps and collects the reason. The destructor moves leftover processes
 * to the parent group and removes the group. On v2 it then turns the controller off again, but
 * only when create() had turned it on. add() puts a process in the group and stat() reads its
 * cpu.stat.
 */
#include "bench/abuse/cpu_cgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace abuse {
namespace {

// Every group uses a 100 ms period, and the quota is scaled to it.
constexpr long kPeriodUs = 100000;
// The least quota given to any group, 1 ms per period.
constexpr long kLeastQuotaUs = 1000;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `text` with one write(2), as a cgroup file takes one value per
// write, so that the kernel's refusal comes back as its errno.
void write_text(const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  const ssize_t written = ::write(fd, text.data(), text.size());
  // errno is saved before close, which may change it.
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    throw std::system_error(error, std::generic_category(),
                            "write \"" + text + "\" to " + file.string());
  }
}

// Compares whole whitespace-separated words, so "cpuset" does not count as "cpu".
bool has_word(const std::string& text, std::string_view word) {
  std::istringstream words(text);
  return std::any_of(std::istream_iterator<std::string>(words),
                     std::istream_iterator<std::string>(),
                     [word](const std::string& w) { return w == word; });
}

// Keeps empty pieces: "a,,b" gives three pieces and "a," ends with an empty one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A mount point as /proc/self/mounts writes it: blanks, tabs, newlines and
// backslashes as three octal digits after a backslash.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Turns the cpu controller off again in the subtree of a v2 `root`.
void disable_cpu(const std::filesystem::path& root) {
  try {
    write_text(root / "cgroup.subtree_control", "-cpu");
  } catch (const std::exception&) {
    // Another group may use the controller by now; it stays on for that one.
  }
}

std::string version_name(CpuHierarchy::Version version) {
  return version == CpuHierarchy::Version::kV1 ? "cgroup v1" : "cgroup v2";
}

}  // namespace

// Reads each mounts line as device, mount point, type and options; lines with fewer than four
// fields are skipped. v1 mounts are placed before v2 ones, so create() tries them first.
std::vector<CpuHierarchy> cpu_hierarchies(std::string_view mounts) {
  std::vector<CpuHierarchy> v1, v2;
  for (std::string_view line : split(mounts, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    if (fields.size() < 4) continue;
    if (fields[2] == "cgroup") {
      const std::vector<std::string_view> options = split(fields[3], ',');
      // The option must match exactly, so a mount with only cpuacct or cpuset is left out.
      if (std::find(options.begin(), options.end(), "cpu") != options.end())
        v1.push_back({CpuHierarchy::Version::kV1, unescape(fields[1])});
    } else if (fields[2] == "cgroup2") {
      v2.push_back({CpuHierarchy::Version::kV2, unescape(fields[1])});
    }
  }
  v1.insert(v1.end(), v2.begin(), v2.end());
  return v1;
}

// For example 0.5 CPU over 100000 us gives 50000 us, while 0.005 CPU would give 500 us, which is
// raised to 1000.
long quota_us(double cpus, long period_us) {
  return std::max(kLeastQuotaUs, std::lround(cpus * static_cast<double>(period_us)));
}

std::unique_ptr<CpuCgroup> CpuCgroup::create(double cpus, std::string& why) {
  const long quota = quota_us(cpus, kPeriodUs);
  // The process id keeps groups of concurrent runs apart.
  const std::string name = "zoneward-cpu-quota-" + std::to_string(::getpid());
  // why starts empty and gathers one reason per hierarchy that fails.
  why.clear();
  std::string mounts;
  try {
    mounts = read_text("/proc/self/mounts");
  } catch (const std::exception& e) {
    why = e.what();
    return nullptr;
  }
  for (const CpuHierarchy& hierarchy : cpu_hierarchies(mounts)) {
    const std::filesystem::path dir = hierarchy.root / name;
    bool enabled_cpu = false;
    bool made = false;
    try {
      if (hierarchy.version == CpuHierarchy::Version::kV2) {
        // On v2, a child group gets cpu files only when the root's subtree_control enables the
        // controller, and that works only when cgroup.controllers offers it.
        if (!has_word(read_text(hierarchy.root / "cgroup.controllers"), "cpu"))
          throw std::runtime_error("no cpu controller offered at " + hierarchy.root.string());
        if (!has_word(read_text(hierarchy.root / "cgroup.subtree_control"), "cpu")) {
          write_text(hierarchy.root / "cgroup.subtree_control", "+cpu");
          // Recorded so that the controller is turned off again only by the run that turned it on.
          enabled_cpu = true;
        }
      }
      std::error_code error;
      // create_directory returns false without an error when the directory already exists. That
      // case is reported as file_exists, so an existing group is never reused.
      if (!std::filesystem::create_directory(dir, error) || error) {
        throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                                "mkdir " + dir.string());
      }
      // From here on, a failure removes the directory again.
      made = true;
      // v1 takes the period and quota in two files; v2 takes "quota period" in cpu.max, e.g.
      // "50000 100000".
      if (hierarchy.version == CpuHierarchy::Version::kV1) {
        write_text(dir / "cpu.cfs_period_us", std::to_string(kPeriodUs));
        write_text(dir / "cpu.cfs_quota_us", std::to_string(quota));
      } else {
        write_text(dir / "cpu.max", std::to_string(quota) + " " + std::to_string(kPeriodUs));
      }
      return std::unique_ptr<CpuCgroup>(
          new CpuCgroup(hierarchy, dir, quota, kPeriodUs, enabled_cpu));
    } catch (const std::exception& e) {
      // Cleanup runs in reverse order, then the loop goes on to the next hierarchy.
      if (made) ::rmdir(dir.c_str());
      if (enabled_cpu) disable_cpu(hierarchy.root);
      // Reasons are joined with "; ", as in "cgroup v1: ...; cgroup v2: ...".
      why += (why.empty() ? "" : "; ") + version_name(hierarchy.version) + ": " + e.what();
    }
  }
  // why is still empty only when no hierarchy was found, since each one that fails adds a reason.
  if (why.empty()) why = "no cgroup hierarchy with the cpu controller is mounted";
  return nullptr;
}

CpuCgroup::CpuCgroup(CpuHierarchy hierarchy, std::filesystem::path dir, long quota, long period,
                     bool enabled_cpu)
    : hierarchy_(std::move(hierarchy)),
      dir_(std::move(dir)),
      quota_(quota),
      period_(period),
      enabled_cpu_(enabled_cpu) {}

CpuCgroup::~CpuCgroup() {
  // A group is removed only once empty, and a process that has just ended
  // may leave it a moment later than its parent reaped it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    try {
      std::istringstream pids(read_text(dir_ / "cgroup.procs"));
      // Each process still listed is moved to the parent group, one pid per write.
      for (std::string pid; pids >> pid;) write_text(dir_.parent_path() / "cgroup.procs", pid);
    } catch (const std::exception&) {
      // A process that ended meanwhile needs no moving; what is left shows below.
    }
    if (::rmdir(dir_.c_str()) == 0) break;
    const int error = errno;
    // Only EBUSY is retried, every 20 ms for up to 5 s. Any other error, or running out of time,
    // is printed, and the controller is left as it is.
    if (error != EBUSY || std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "cannot remove the cgroup %s: %s\n", dir_.c_str(), std::strerror(error));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached only once the group is gone, and acts only when create() enabled the controller.
  if (enabled_cpu_) disable_cpu(hierarchy_.root);
}

// Writing a pid to cgroup.procs moves that process into the group. A refusal throws
// std::system_error carrying the kernel's errno.
void CpuCgroup::add(pid_t pid) const { write_text(dir_ / "cgroup.procs", std::to_string(pid)); }

std::string CpuCgroup::describe() const {
  return version_name(hierarchy_.version) + " " + dir_.string() + ", " + std::to_string(quota_) +
         " us per " + std::to_string(period_) + " us";
}

std::string CpuCgroup::stat() const {
  std::string text = read_text(dir_ / "cpu.stat");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  for (std::string_view line : split(text, '\n'))
    out += (out.empty() ? "" : ", ") + std::string(line);
  return out;
}

}  // namespace abuse
