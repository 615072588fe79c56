#include "enlister/host_name.h"

#include <limits.h>
#include <unistd.h>

#include "weburl/percent_encode.h"

namespace enlister {

std::optional<std::string> offered_host_name(std::string raw) {
  if (!weburl::is_valid_utf8(raw)) return std::nullopt;
  return raw;
}

std::optional<std::string> offered_machine_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return offered_host_name(name);
}

}  // namespace enlister
