#include "radedevor/app/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <utility>

#include "radedevor/failure.h"
#include "radedevor/logging/log.h"

namespace radedevor {
namespace {

// Connections taken in one turn before the thread looks at the ones that
// ended, so that a steady flood cannot starve the reaping.
constexpr int kAcceptsPerTurn = 64;

// Shed connections are logged at most this often, so that a flood cannot
// flood the log too.
constexpr std::chrono::seconds kShedLogInterval(10);

// Descriptor numbers that client connections may take: the process's limit
// less `spare`. The system hands out the lowest free number, so a descriptor
// numbered at or past this means at least this many are open.
int descriptor_ceiling(int spare) {
  rlimit limit{};
  rlim_t open_max = INT_MAX;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    open_max = std::min<rlim_t>(limit.rlim_cur, INT_MAX);
  }
  return static_cast<int>(open_max) - spare;
}

// The peer as gRPC names it in ServerContext::peer().
std::string peer_name(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string("ipv4:") + text + ":" + std::to_string(ntohs(address.sin_port));
}

int open_spare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

std::string any_ipv4_address(int port) { return "0.0.0.0:" + std::to_string(port); }

Listener::Listener(int port, ListenerLimits limits)
    : limits_(limits), descriptor_ceiling_(descriptor_ceiling(limits.spare_descriptors)) {
  const std::string address = any_ipv4_address(port);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw startup_system_failure(errno, "cannot listen on " + address);
  // Reuse of an address in TIME_WAIT only: without SO_REUSEPORT a second
  // agent cannot bind a port that one is serving.
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_ANY);
  bound.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof bound;
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    throw startup_system_failure(error, "cannot listen on " + address);
  }
  port_ = ntohs(bound.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  spare_fd_ = open_spare();
  if (wake_fd_ < 0) {
    const int error = errno;
    ::close(listen_fd_);
    if (spare_fd_ >= 0) ::close(spare_fd_);
    throw startup_system_failure(error, "cannot listen on " + address);
  }
}

Listener::~Listener() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  ::close(listen_fd_);
  ::close(wake_fd_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
}

void Listener::start(std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor,
                     std::function<void()> tick) {
  acceptor_ = std::move(acceptor);
  tick_ = std::move(tick);
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "listener");
    run();
  });
}

void Listener::run() {
  auto next_tick = std::chrono::steady_clock::now() + LISTENER_TICK;
  for (;;) {
    // With no descriptor left even to shed a connection, the queue is left
    // alone for a moment instead of polled in a busy loop.
    const bool resting = spare_fd_ < 0;
    pollfd watched[] = {
        {wake_fd_, POLLIN, 0}, {connections_.watch_fd(), POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      tick_();
      next_tick = now + LISTENER_TICK;
    }
    const auto until_tick =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count() + 1;
    if (::poll(watched, resting ? 2 : 3, static_cast<int>(until_tick)) < 0) continue;  // EINTR
    if (watched[0].revents != 0) return;
    if (watched[1].revents != 0) connections_.reap();
    if (resting) {
      // Back to the queue once a descriptor is free again.
      spare_fd_ = open_spare();
    } else if (watched[2].revents != 0) {
      accept_ready();
    }
  }
}

void Listener::accept_ready() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
          continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          shed_one();
          return;
        default:  // EAGAIN: the queue is empty
          return;
      }
    }
    if (connections_.size() >= limits_.max_connections || fd >= descriptor_ceiling_ ||
        !connections_.add(fd, peer_name(peer), descriptor_ceiling_)) {
      ::close(fd);
      note_shed();
      continue;
    }
    // gRPC's own listener sets this on every connection; without it small
    // frames wait for the peer's delayed acknowledgement.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters parameters;
    parameters.listener_fd = listen_fd_;
    parameters.fd = fd;
    acceptor_->HandleNewConnection(&parameters);
  }
}

void Listener::shed_one() {
  // The system numbers the new descriptor before it looks at the queue, so
  // an empty queue fails the same way; the accept below then finds nothing
  // and the thread goes back to waiting instead of spinning.
  if (spare_fd_ >= 0) {
    ::close(spare_fd_);
    spare_fd_ = -1;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    spare_fd_ = open_spare();
    if (fd >= 0) note_shed();
  }
}

void Listener::note_shed() {
  ++shed_since_log_;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_shed_log_ < kShedLogInterval) return;
  get_logger("app")->warn(
      "Closed {} incoming connections as they came in: {} connections open, at most {}",
      shed_since_log_, connections_.size(), limits_.max_connections);
  shed_since_log_ = 0;
  last_shed_log_ = now;
}

}  // namespace radedevor
