// The agent's open client connections, each kept by a duplicate of its
// descriptor. gRPC owns and closes the original; the duplicate lets the agent
// shut one connection down on its peer's account without ever touching a
// descriptor number that gRPC may have closed and the system handed out again.
#ifndef RADEDEVOR_APP_CONNECTIONS_H_
#define RADEDEVOR_APP_CONNECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace radedevor {

class Connections {
 public:
  // Throws a start-up failure when the watch cannot be made.
  Connections();
  // Closes every duplicate; the connections themselves stay with gRPC.
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Keeps a duplicate of connected socket `fd` for `peer` (as gRPC names a
  // call's peer), unless the duplicate's number would reach
  // `descriptor_ceiling`. Returns whether it was kept.
  bool add(int fd, std::string peer, int descriptor_ceiling);

  // Forgets the connections that have ended: shut down by gRPC, or closed
  // or broken by their peer. Never blocks.
  void reap();

  // Shuts down both directions of the connection with `peer`, which makes
  // gRPC end it and every call on it. Returns whether one was open.
  bool shut_down(std::string_view peer);

  // Connections kept and not yet reaped.
  std::size_t size() const;

  // The bytes each kept connection has received so far, by peer.
  std::map<std::string, std::uint64_t, std::less<>> bytes_received() const;
  // The same, added up over all of them.
  std::uint64_t total_bytes_received() const;

  // Readable when reap() has a connection to forget; for the caller's poll.
  int watch_fd() const { return watch_fd_; }

 private:
  void forget(std::map<std::string, int, std::less<>>::iterator it);

  const int watch_fd_;
  mutable std::mutex mu_;
  std::map<std::string, int, std::less<>> by_peer_;  // peer -> duplicate
};

}  // namespace radedevor

#endif  // RADEDEVOR_APP_CONNECTIONS_H_
