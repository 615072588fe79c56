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

class Connections {
 public:
  // Unique for the registry's life: never reused, unlike descriptor numbers.
  using Id = std::uint64_t;

  // What the registry knows of a kept connection.
  struct Kept {
    std::string source;
    std::string endpoints;  // endpoints.h; empty when the system could not tell
  };

  // Throws a start-up failure when the watch cannot be made.
  Connections();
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

  // The connections that received data since the last call. Costs nothing
  // per idle connection: each is watched for its first data after each call
  // only.
  std::vector<Id> take_traffic();

  // The connections that ended by themselves (not shut down by the agent)
  // since the last call, at most MAX_ENDED_KEPT of them: the library may
  // still hold the calls of one that ended.
  struct Ended {
    Id id;
    Kept kept;
  };
  std::vector<Ended> take_ended();
  static constexpr std::size_t MAX_ENDED_KEPT = 4096;

  // The connection `id`, while it is kept; the ids of all kept, oldest first.
  std::optional<Kept> find(Id id) const;
  std::vector<Id> ids() const;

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
  // The same for the connection `id`.
  bool shut_down(Id id);

  // Readable when handle_events() has something to take; for the caller's
  // poll.
  int watch_fd() const { return watch_fd_.get(); }

 private:
  struct Entry {
    UniqueFd dup;
    Kept kept;
    bool armed = true;       // watched for data as well as for its end
    bool peer_done = false;  // the peer stopped sending: watched for its end only
  };

  void forget(std::map<Id, Entry>::iterator it);
  void shut_down(std::map<Id, Entry>::iterator it);
  bool arm(Id id, const Entry& entry, int operation);

  const UniqueFd watch_fd_;
  mutable std::mutex mu_;
  Id next_id_ = 1;
  std::map<Id, Entry> entries_;  // ids ascend with age: the newest is last
  std::map<std::string, std::set<Id>, std::less<>> by_source_;
  std::vector<Id> disarmed_;  // saw data since the last take_traffic()
  std::vector<Ended> ended_;  // since the last take_ended()
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_CONNECTIONS_H_
