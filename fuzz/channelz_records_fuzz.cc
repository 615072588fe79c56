// The gRPC library's per-connection records as the agent reads them. The
// library writes them, but their addresses and numbers come from peers: a
// record that reads must give ends that read back the same, and counts
// whose derived figures stay within what was started.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "radedevor/transport/channelz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size) {
  // A view of the fuzzer's own buffer, so that reading past it is caught.
  const std::string_view json(reinterpret_cast<const char*>(bytes), size);
  radedevor::parse_channelz_servers(json);
  radedevor::parse_channelz_sockets(json);
  const std::optional<radedevor::ChannelzSocket> socket = radedevor::parse_channelz_socket(json);
  if (!socket) return 0;
  const radedevor::StreamCounts& counts = socket->counts;
  if (counts.unreleased() > counts.started || counts.without_request() > counts.started ||
      socket->endpoints.find(' ') == std::string_view::npos || socket->local_port < 0 ||
      socket->local_port > 65535) {
    std::abort();
  }
  return 0;
}
