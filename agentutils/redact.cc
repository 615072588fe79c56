/*
 * Cuts a channel text just before its second '#'. With fewer than two, find gives npos and the
 * whole text comes back.
 */
#include "agentutils/redact.h"

namespace agentutils {

std::string redact_channel(std::string_view channel) {
  std::size_t first = channel.find('#');
  if (first == std::string_view::npos) return std::string(channel);
  return std::string(channel.substr(0, channel.find('#', first + 1)));
}

}  // namespace agentutils
