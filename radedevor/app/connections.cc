#include "radedevor/app/connections.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "radedevor/failure.h"

namespace radedevor {
namespace {

// What the socket `fd` has received so far; 0 when the system does not say.
std::uint64_t received_by(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_bytes_received;
}

int new_epoll() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw startup_system_failure(errno, "cannot watch client connections");
  return fd;
}

}  // namespace

Connections::Connections() : watch_fd_(new_epoll()) {}

Connections::~Connections() {
  for (const auto& [peer, dup] : by_peer_) ::close(dup);
  ::close(watch_fd_);
}

bool Connections::add(int fd, std::string peer, int descriptor_ceiling) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  if (dup >= descriptor_ceiling) {
    ::close(dup);
    return false;
  }
  // Only the end of the connection is watched: gRPC shuts a socket down
  // before it closes it, and a peer's close or reset shows as a hang-up or
  // an error, so no data wakes this watch.
  epoll_event event{};
  event.events = EPOLLRDHUP;
  event.data.fd = dup;
  if (::epoll_ctl(watch_fd_, EPOLL_CTL_ADD, dup, &event) != 0) {
    ::close(dup);
    return false;
  }
  std::lock_guard lock(mu_);
  // One remote address and port names one open TCP connection to the
  // listening port, so an entry already there is one that ended unreaped.
  if (auto it = by_peer_.find(peer); it != by_peer_.end()) forget(it);
  by_peer_.emplace(std::move(peer), dup);
  return true;
}

void Connections::reap() {
  std::array<epoll_event, 64> events;
  int n = ::epoll_wait(watch_fd_, events.data(), static_cast<int>(events.size()), 0);
  if (n <= 0) return;
  std::lock_guard lock(mu_);
  for (int i = 0; i < n; ++i) {
    const int dup = events[i].data.fd;
    for (auto it = by_peer_.begin(); it != by_peer_.end(); ++it) {
      if (it->second == dup) {
        forget(it);
        break;
      }
    }
  }
}

bool Connections::shut_down(std::string_view peer) {
  std::lock_guard lock(mu_);
  auto it = by_peer_.find(peer);
  if (it == by_peer_.end()) return false;
  ::shutdown(it->second, SHUT_RDWR);
  return true;
}

std::size_t Connections::size() const {
  std::lock_guard lock(mu_);
  return by_peer_.size();
}

std::map<std::string, std::uint64_t, std::less<>> Connections::bytes_received() const {
  std::map<std::string, std::uint64_t, std::less<>> received;
  std::lock_guard lock(mu_);
  for (const auto& [peer, dup] : by_peer_) received.emplace(peer, received_by(dup));
  return received;
}

std::uint64_t Connections::total_bytes_received() const {
  std::uint64_t total = 0;
  std::lock_guard lock(mu_);
  for (const auto& [peer, dup] : by_peer_) total += received_by(dup);
  return total;
}

void Connections::forget(std::map<std::string, int, std::less<>>::iterator it) {
  // The watch keys on the socket, which gRPC may still hold open: closing
  // the duplicate alone would leave it there.
  ::epoll_ctl(watch_fd_, EPOLL_CTL_DEL, it->second, nullptr);
  ::close(it->second);
  by_peer_.erase(it);
}

}  // namespace radedevor
