#include "enlister/process_table.h"

#include <fstream>
#include <iterator>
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

}  // namespace

bool process_running(std::string_view needle, const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (!all_digits(it->path().filename().string())) continue;
    std::ifstream in(it->path() / "stat", std::ios::binary);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
