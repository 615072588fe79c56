// The gRPC library's own per-connection records (its "channelz" data, on by
// default), read through its C interface: the streams each accepted
// connection opened, ended and delivered a message on, counted as the
// library parses them, whatever the agent's call threads are doing.
#ifndef RADEDEVOR_TRANSPORT_CHANNELZ_H_
#define RADEDEVOR_TRANSPORT_CHANNELZ_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radedevor/transport/stream_counts.h"

namespace radedevor {

// One socket record as the library renders it: its ends (endpoints.h) and
// counts. nullopt when `json` is not such a record.
struct ChannelzSocket {
  std::string endpoints;
  int local_port = 0;
  StreamCounts counts;
};
std::optional<ChannelzSocket> parse_channelz_socket(std::string_view json);

// The ids in one page of a listing of servers ("server", "serverId") or of
// a server's sockets ("socketRef", "socketId"), and whether it is the last
// page. Ids that are not whole numbers are left out.
struct ChannelzPage {
  std::vector<std::int64_t> ids;
  bool end = true;
};
ChannelzPage parse_channelz_servers(std::string_view json);
ChannelzPage parse_channelz_sockets(std::string_view json);

// Finds each accepted connection's record by its ends. Every server of the
// process is listed, since the library does not say which one is the
// agent's; only records whose local port is `port` are kept. Used from one
// thread.
class ChannelzSockets : public StreamCounter {
 public:
  explicit ChannelzSockets(int port) : port_(port) {}

  // Lists every record and reads the ends of those new since the last
  // refresh. The whole listing is read each time: the library numbers a
  // record before it lists it, so records do not appear in the order of
  // their numbers.
  void refresh() override;
  std::optional<StreamCounts> counts(const std::string& endpoints) override;

 private:
  const int port_;
  // The ends of each record listed at the last refresh; empty for one of
  // another server or not a TCP connection.
  std::map<std::int64_t, std::string> listed_;
  // The newest record for each pair of ends: the library may still list a
  // connection it closed while the same ends connect again.
  std::map<std::string, std::int64_t, std::less<>> by_endpoints_;
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_CHANNELZ_H_
