// What the gRPC library has counted of one client connection's streams:
// the signal by which the flood guard (flood_guard.h) tells a connection
// that opens calls and resets them from one that makes calls.
#ifndef RADEDEVOR_TRANSPORT_STREAM_COUNTS_H_
#define RADEDEVOR_TRANSPORT_STREAM_COUNTS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace radedevor {

struct StreamCounts {
  std::uint64_t started = 0;    // streams the peer opened
  std::uint64_t succeeded = 0;  // ended by the agent's status, and released
  std::uint64_t failed = 0;     // ended otherwise (reset, cancelled), and released
  std::uint64_t messages = 0;   // request messages that reached their calls

  // Calls the library holds for the connection: opened and not yet
  // released by the agent. A stream is counted as ended only once its call
  // is released, so this includes streams the peer already reset.
  std::uint64_t unreleased() const {
    const std::uint64_t ended = succeeded + failed;
    return started > ended ? started - ended : 0;
  }
  // Streams whose request never reached a call: in arrival, or ended
  // before it came. Each of the agent's methods takes one request message.
  std::uint64_t without_request() const { return started > messages ? started - messages : 0; }
};

// Reads the library's counts of the connections the agent accepted.
class StreamCounter {
 public:
  virtual ~StreamCounter() = default;
  // Learns of the connections the library took on since the last refresh.
  virtual void refresh() = 0;
  // The counts of the connection whose ends are `endpoints` (endpoints.h);
  // nullopt while the library keeps none for it (its handshake is not
  // over) or no longer does.
  virtual std::optional<StreamCounts> counts(const std::string& endpoints) = 0;
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_STREAM_COUNTS_H_
