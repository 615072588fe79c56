// The agent's open client connections, each kept by a duplicate of its
// descriptor and known by an id of its own. gRPC owns and closes the
// original; the duplicate lets the agent shut one connection down without
// ever touching a descriptor number that gRPC may have closed and the
// system handed out again. Each connection is charged to its source
// (source.h), so that what one source holds or sends can be told apart.
#ifndef RADEDEVOR_TRANSPORT_CONNECTIONS_H_
#define RADEDEVOR_TRANSPORT_CONNECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "radedevor/transport/unique_fd.h"

namespace radedevor {

// What the socket `fd` has received so far, or nullopt when it cannot be
// read.
std::optional<std::uint64_t> tcp_bytes_received(int fd);

class Connections {
 public:
  // Unique for the registry's life: never reused, unlike descriptor numbers.
  using Id = std::uint64_t;
  using ByteCounter = std::function<std::optional<std::uint64_t>(int fd)>;

  struct Received {
    Id id;
    std::string source;
    std::uint64_t bytes;    // received so far
    std::uint64_t waiting;  // received and not yet read by gRPC
  };

  // `counter` reads what a kept connection has received. Throws a start-up
  // failure when the watch cannot be made.
  explicit Connections(ByteCounter counter = tcp_bytes_received);
  // Closes every duplicate; the connections themselves stay with gRPC.
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Keeps a duplicate of connected socket `fd` from `source`, unless the
  // duplicate's number would reach `descriptor_ceiling`. Returns its id, or
  // nullopt when it was not kept.
  std::optional<Id> add(int fd, std::string source, int descriptor_ceiling);

  // Takes what the watch has seen: forgets the connections that ended (shut
  // down by gRPC, which it does before it closes one, or reset) and notes
  // those that received data. A connection its peer stopped sending on
  // counts until then, as gRPC still holds it. Never blocks.
  void handle_events();

  // Whether any connection received data since the last call. Costs
  // nothing per idle connection: each is watched for its first data after
  // each call only.
  bool take_traffic();

  // Connections kept and not yet forgotten; those of `source`.
  std::size_t size() const;
  std::size_t count_from(std::string_view source) const;

  // The source that holds the most connections and how many it holds, of
  // equals the one whose newest connection is the newest; an empty source
  // and 0 when none is kept.
  std::pair<std::string, std::size_t> largest_source() const;

  // Shuts down both directions of the newest connection of `source`, which
  // makes gRPC end it and every call on it, and forgets it. Returns whether
  // one was kept.
  bool shut_down_newest(std::string_view source);
  // The same for every connection of `source`; returns how many.
  std::size_t shut_down_all(std::string_view source);
  // The same for the connection `id`.
  bool shut_down(Id id);

  // What each kept connection whose counter can be read has received, and
  // what of it waits to be read.
  std::vector<Received> bytes_received() const;

  // Readable when handle_events() has something to take; for the caller's
  // poll.
  int watch_fd() const { return watch_fd_.get(); }

 private:
  struct Entry {
    UniqueFd dup;
    std::string source;
    bool armed = true;       // watched for data as well as for its end
    bool peer_done = false;  // the peer stopped sending: watched for its end only
  };

  void forget(std::map<Id, Entry>::iterator it);
  void shut_down(std::map<Id, Entry>::iterator it);
  bool arm(Id id, const Entry& entry, int operation);

  const ByteCounter counter_;
  const UniqueFd watch_fd_;
  mutable std::mutex mu_;
  Id next_id_ = 1;
  bool traffic_ = false;
  std::map<Id, Entry> entries_;  // ids ascend with age: the newest is last
  std::map<std::string, std::set<Id>, std::less<>> by_source_;
  std::vector<Id> disarmed_;  // saw data since the last take_traffic()
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_CONNECTIONS_H_
