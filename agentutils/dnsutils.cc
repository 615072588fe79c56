/*
 * Appends the final dot of a fully qualified DNS name when it is absent.
 */
#include "agentutils/dnsutils.h"

namespace agentutils {

std::string fully_qualify(std::string_view name) {
  std::string result(name);
  if (!name.ends_with('.')) result.push_back('.');
  return result;
}

}  // namespace agentutils
