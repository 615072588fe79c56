#include "enlister/process_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace enlister {
namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole content of a small file, or nullopt when it cannot be read: a
// process may end between the listing and the read (ESRCH), and a stream
// read would throw then.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool process_running(std::string_view needle, const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (!all_digits(it->path().filename().string())) continue;
    std::optional<std::string> read = read_file(it->path() / "stat");
    if (!read) continue;
    const std::string& stat = *read;
    // "<pid> (<name>) <state> ...": the name may itself hold ")" and blanks.
    std::size_t open = stat.find('(');
    std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string_view name = std::string_view(stat).substr(open + 1, close - open - 1);
    if (name.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace enlister
