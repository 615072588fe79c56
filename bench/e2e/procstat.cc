#include "bench/e2e/procstat.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace e2e {
namespace {

std::string proc_file(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  if (!in) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

double cpu_seconds(pid_t pid) {
  const std::string stat = proc_file(pid, "stat");
  // The command name may hold blanks and parentheses; the fields after it
  // start behind the last ")". utime and stime are fields 14 and 15, the
  // 12th and 13th after the name.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) rest >> field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (!(rest >> utime >> stime)) throw std::runtime_error("unreadable /proc/PID/stat: " + stat);
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long status_kib(pid_t pid, std::string_view field) {
  std::istringstream status(proc_file(pid, "status"));
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  throw std::runtime_error("no " + key + " in /proc/" + std::to_string(pid) + "/status");
}

bool reset_peak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5" << std::flush;
  return static_cast<bool>(out);
}

}  // namespace e2e
