#include "radedevor/transport/connections.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "radedevor/failure.h"
#include "radedevor/transport/endpoints.h"

namespace radedevor {
namespace {

// The end of a connection: gRPC shuts a socket down in both directions
// before it closes it, which shows on the duplicate as a hang-up, and a
// reset shows as an error. A peer that only stops sending (EPOLLRDHUP) has
// not ended it: gRPC still holds the socket and reads what is queued.
constexpr std::uint32_t kEnded = EPOLLHUP | EPOLLERR;

int new_epoll() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw startup_system_failure(errno, "cannot watch client connections");
  return fd;
}

}  // namespace

Connections::Connections() : watch_fd_(new_epoll()) {}

// The duplicates close with their entries; each leaves the watch as it closes.
Connections::~Connections() = default;

std::optional<Connections::Id> Connections::add(int fd, std::string source,
                                                int descriptor_ceiling) {
  UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup.valid() || dup.get() >= descriptor_ceiling) return std::nullopt;
  std::lock_guard lock(mu_);
  const Id id = next_id_;
  Entry entry{std::move(dup), {std::move(source), endpoints_of(fd).value_or("")}};
  if (!arm(id, entry, EPOLL_CTL_ADD)) return std::nullopt;
  ++next_id_;
  by_source_[entry.kept.source].insert(id);
  entries_.emplace(id, std::move(entry));
  return id;
}

bool Connections::arm(Id id, const Entry& entry, int operation) {
  // Data wakes the watch once, and then not until take_traffic() arms it
  // again: a busy connection costs one wake-up per tick, an idle one none.
  // A socket the peer stopped sending on reads end of stream for good, so
  // from then on only its end is watched, or it would count as traffic at
  // every tick.
  epoll_event event{};
  event.events = kEnded | EPOLLONESHOT | (entry.peer_done ? 0 : EPOLLIN | EPOLLRDHUP);
  event.data.u64 = id;
  return ::epoll_ctl(watch_fd_.get(), operation, entry.dup.get(), &event) == 0;
}

void Connections::handle_events() {
  std::array<epoll_event, 64> events;
  int n;
  do {
    n = ::epoll_wait(watch_fd_.get(), events.data(), static_cast<int>(events.size()), 0);
    std::lock_guard lock(mu_);
    for (int i = 0; i < n; ++i) {
      auto it = entries_.find(events[i].data.u64);
      if (it == entries_.end()) continue;
      if ((events[i].events & kEnded) != 0) {
        if (ended_.size() < MAX_ENDED_KEPT) ended_.push_back({it->first, it->second.kept});
        forget(it);
        continue;
      }
      // The end of stream is news once, as data is; armed again, a socket
      // its peer stopped sending on is watched for its end only.
      if ((events[i].events & EPOLLRDHUP) != 0) it->second.peer_done = true;
      it->second.armed = false;
      disarmed_.push_back(it->first);
    }
  } while (n == static_cast<int>(events.size()));
}

std::vector<Connections::Id> Connections::take_traffic() {
  handle_events();
  std::lock_guard lock(mu_);
  std::vector<Id> traffic;
  for (Id id : disarmed_) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.armed) continue;
    it->second.armed = true;
    traffic.push_back(id);
    // Armed again, the watch reports an end that came meanwhile at once.
    if (!arm(id, it->second, EPOLL_CTL_MOD)) forget(it);
  }
  disarmed_.clear();
  return traffic;
}

std::vector<Connections::Ended> Connections::take_ended() {
  std::lock_guard lock(mu_);
  return std::exchange(ended_, {});
}

std::optional<Connections::Kept> Connections::find(Id id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.kept;
}

std::vector<Connections::Id> Connections::ids() const {
  std::lock_guard lock(mu_);
  std::vector<Id> ids;
  ids.reserve(entries_.size());
  for (const auto& entry : entries_) ids.push_back(entry.first);
  return ids;
}

std::size_t Connections::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t Connections::count_from(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = by_source_.find(source);
  return it == by_source_.end() ? 0 : it->second.size();
}

std::pair<std::string, std::size_t> Connections::largest_source() const {
  std::lock_guard lock(mu_);
  // Of sources that hold as many, the one that grew last: the order of
  // their addresses would let a client choose whom a tie falls on.
  std::pair<std::string, std::size_t> largest;
  Id largest_newest = 0;
  for (const auto& [source, ids] : by_source_) {
    const Id newest = *ids.rbegin();
    if (ids.size() > largest.second || (ids.size() == largest.second && newest > largest_newest)) {
      largest = {source, ids.size()};
      largest_newest = newest;
    }
  }
  return largest;
}

bool Connections::shut_down_newest(std::string_view source) {
  std::lock_guard lock(mu_);
  auto it = by_source_.find(source);
  if (it == by_source_.end()) return false;
  shut_down(entries_.find(*it->second.rbegin()));
  return true;
}

bool Connections::shut_down(Id id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  shut_down(it);
  return true;
}

void Connections::shut_down(std::map<Id, Entry>::iterator it) {
  // gRPC sees the end and closes its own descriptor; the entry goes now, so
  // that its place counts as free at once. What the peer sent and gRPC has
  // not read yet is dropped here: a shut-down socket still hands it out, and
  // of a flood it would be read into calls all the same.
  const int fd = it->second.dup.get();
  ::shutdown(fd, SHUT_RDWR);
  while (::recv(fd, nullptr, 1 << 20, MSG_DONTWAIT | MSG_TRUNC) > 0) {
  }
  forget(it);
}

void Connections::forget(std::map<Id, Entry>::iterator it) {
  // The watch keys on the socket, which gRPC may still hold open: closing
  // the duplicate alone would leave it there.
  ::epoll_ctl(watch_fd_.get(), EPOLL_CTL_DEL, it->second.dup.get(), nullptr);
  auto source = by_source_.find(it->second.kept.source);
  source->second.erase(it->first);
  if (source->second.empty()) by_source_.erase(source);
  entries_.erase(it);
}

}  // namespace radedevor
