#include "radedevor/transport/listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "radedevor/failure.h"
#include "radedevor/logging/log.h"
#include "radedevor/transport/source.h"

namespace radedevor {
namespace {

// Connections taken in one turn before the thread looks at the ones that
// ended, so that a steady flood cannot starve the reaping.
constexpr int kAcceptsPerTurn = 64;

// The listener's warnings come at most this often, so that a flood, or a
// tick that fails every time, cannot flood the log too; a burst of shed
// connections is over once none was shed for this long.
constexpr std::chrono::seconds kLogInterval(10);
constexpr std::chrono::milliseconds kQuietTime(200);

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

UniqueFd open_spare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// The descriptors this process holds open, of at most `limit`: the entries
// of /proc/self/fd, less the one that reads them. Without /proc, the lowest
// free number, which is short by every hole below the highest open.
int open_descriptors(int limit) {
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    int open = 0;
    while (const dirent* entry = ::readdir(fds)) open += entry->d_name[0] != '.';
    ::closedir(fds);
    return open - 1;
  }
  const UniqueFd lowest_free = open_spare();
  return lowest_free.valid() ? lowest_free.get() : limit;
}

// A listening socket on every address at `port`: IPv6 and IPv4 alike where
// the host has IPv6, as the gRPC library binds a wildcard, else IPv4 alone.
// Returns an invalid descriptor with errno set when neither can be had.
UniqueFd bind_any(int port) {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.valid()) {
    int off = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Reuse of an address in TIME_WAIT only: without SO_REUSEPORT a second
    // agent cannot bind a port that one is serving.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) return fd;
    // Only a host without IPv6 falls back; a port in use is in use for both.
    if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) return UniqueFd();
  } else if (errno != EAFNOSUPPORT) {
    return UniqueFd();
  }
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return UniqueFd();
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return -1;
  return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

}  // namespace

int spare_descriptors_for(int descriptor_limit) {
  return std::clamp(descriptor_limit / 8, 16, 128);
}

std::string any_address(int port) { return "0.0.0.0:" + std::to_string(port); }

Listener::Listener(int port, ListenerLimits limits) : limits_(limits) {
  const std::string address = any_address(port);
  listen_fd_ = bind_any(port);
  if (!listen_fd_.valid() || ::listen(listen_fd_.get(), SOMAXCONN) != 0 ||
      (port_ = bound_port(listen_fd_.get())) < 0) {
    throw startup_system_failure(errno, "cannot listen on " + address);
  }
  wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_.valid()) throw startup_system_failure(errno, "cannot listen on " + address);
  spare_fd_ = open_spare();
}

Listener::~Listener() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd_.get(), &one, sizeof one);
    thread_.join();
  }
}

void Listener::start(std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor,
                     Tick tick, Fatal fatal) {
  descriptor_limit_ = descriptor_limit();
  spare_descriptors_ = limits_.spare_descriptors.value_or(spare_descriptors_for(descriptor_limit_));
  descriptor_ceiling_ = descriptor_limit_ - spare_descriptors_;
  borrowing_ceiling_ = descriptor_ceiling_ + spare_descriptors_ / 2;
  // Each connection takes two descriptors, gRPC's and the registry's
  // duplicate.
  const int open = open_descriptors(descriptor_limit_);
  const long room = (static_cast<long>(descriptor_ceiling_) - open) / 2;
  if (room < 1) {
    throw startup_failure("the descriptor limit of " + std::to_string(descriptor_limit_) +
                          " leaves no room for client connections: " + std::to_string(open) +
                          " descriptors are open and " + std::to_string(spare_descriptors_) +
                          " are kept for the agent's own use");
  }
  max_connections_ = limits_.max_connections.value_or(
      std::min<std::size_t>(MAX_CONNECTIONS, static_cast<std::size_t>(room)));
  acceptor_ = std::move(acceptor);
  tick_ = std::move(tick);
  fatal_ = std::move(fatal);
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "listener");
    run();
  });
}

void Listener::run() {
  for (;;) {
    try {
      if (!turn()) return;
    } catch (const std::exception& e) {
      // Whatever one connection ran into, the others still come through
      // here: accepting goes on after a pause.
      get_logger("app")->error("The listener failed and goes on accepting after a pause: {}",
                               e.what());
      rest(Clock::now());
    }
  }
}

bool Listener::run_tick(Clock::time_point now) {
  try {
    // Taking the traffic reaps the connections that ended: it goes first.
    const std::vector<Connections::Id> received = connections_.take_traffic();
    const std::vector<Connections::Ended> ended = connections_.take_ended();
    holding_back_ = tick_(now, received, ended);
    return holding_back_ || !received.empty() || !ended.empty();
  } catch (const std::exception& e) {
    // Accepting does not wait on the tick: one that fails every time would
    // otherwise keep every client out.
    ++tick_failures_;
    if (!last_tick_failure_log_ || now - *last_tick_failure_log_ >= kLogInterval) {
      get_logger("app")->error("The listener's tick failed ({} since the last such record): {}",
                               tick_failures_, e.what());
      tick_failures_ = 0;
      last_tick_failure_log_ = now;
    }
    return true;
  }
}

bool Listener::turn() {
  auto now = Clock::now();
  if (now >= next_tick_) {
    const bool busy = run_tick(now);
    log_shed(now);
    const auto work = Clock::now() - now;
    last_tick_ = now;
    next_tick_ =
        now + (busy ? std::max<Clock::duration>(LISTENER_TICK, work * (1 + TICK_PAUSE_PER_WORK))
                    : IDLE_TICK);
  }
  // After an error, and with no descriptor left even to shed a connection,
  // the queue is left alone until the rest is over instead of polled in a
  // busy loop.
  if (!spare_fd_.valid() && now >= resting_until_) {
    spare_fd_ = open_spare();
    if (!spare_fd_.valid()) rest(now);
  }
  const bool resting = now < resting_until_;
  pollfd watched[] = {{wake_fd_.get(), POLLIN, 0},
                      {connections_.watch_fd(), POLLIN, 0},
                      {listen_fd_.get(), POLLIN, 0}};
  const auto until = resting ? std::min(next_tick_, resting_until_) : next_tick_;
  const int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
      std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1, 0));
  if (::poll(watched, resting ? 2 : 3, wait_ms) < 0) {
    if (errno != EINTR) rest(Clock::now());
    return true;
  }
  for (const pollfd& w : watched) {
    if ((w.revents & POLLNVAL) != 0) {
      fatal_("a descriptor of the listener was closed under it");
      return false;
    }
  }
  if (watched[0].revents != 0) return false;
  if (watched[1].revents != 0) {
    // A connection received data or ended: the tick is due again at the
    // busy pace.
    connections_.handle_events();
    next_tick_ = std::min(next_tick_, last_tick_ + LISTENER_TICK);
  }
  return resting || watched[2].revents == 0 || accept_ready(Clock::now());
}

bool Listener::accept_ready(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    UniqueFd fd(::accept4(listen_fd_.get(), reinterpret_cast<sockaddr*>(&peer), &size,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid()) {
      take(std::move(fd), peer, now);
      continue;
    }
    switch (errno) {
      case EINTR:
      case ECONNABORTED:
        continue;
      case EAGAIN:
        return true;
      case EMFILE:
      case ENFILE:
        // The system numbers the new descriptor before it looks at the
        // queue, so an empty queue fails the same way: it is known empty
        // once an accept with a descriptor free finds nothing.
        if (shed_one(now)) continue;
        if (!spare_fd_.valid()) rest(now);
        return true;
      case EBADF:
      case EINVAL:
      case ENOTSOCK:
      case EOPNOTSUPP:
        // The listening socket itself is gone or no longer listens.
        fatal_(std::string("cannot accept connections: ") + std::strerror(errno));
        return false;
      default:
        rest(now);
        return true;
    }
  }
  return true;
}

void Listener::take(UniqueFd fd, const sockaddr_storage& peer, Clock::time_point now) {
  const std::string source = source_of(peer);
  if (refused_.refused(source, now)) return note_shed(kRefused, now);
  if (holding_back_ && connections_.count_from(source) == 0) return note_shed(kHeldBack, now);
  if (fd.get() >= borrowing_ceiling_) return note_shed(kDescriptors, now);
  // Both descriptors, this one and the registry's duplicate, are to fit
  // below the ceiling; whichever bound is met, the rule is the same.
  const bool at_limit = connections_.size() >= max_connections_;
  if (at_limit || fd.get() + 1 >= descriptor_ceiling_) {
    // At a bound no source keeps another out: the one holding the most
    // gives up its newest connection, unless that is the one coming in.
    auto [largest, held] = connections_.largest_source();
    if (held == 0) return note_shed(kDescriptors, now);
    if (connections_.count_from(source) + 1 >= held) {
      return note_shed(at_limit ? kAtLimit : kAtDescriptors, now);
    }
    connections_.shut_down_newest(largest);
    note_shed(at_limit ? kMadeRoom : kMadeRoomForDescriptors, now);
  }
  const std::optional<Connections::Id> id = connections_.add(fd.get(), source, borrowing_ceiling_);
  if (!id) return note_shed(kDescriptors, now);
  // gRPC's own listener sets this on every connection; without it small
  // frames wait for the peer's delayed acknowledgement.
  int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters parameters;
  parameters.listener_fd = listen_fd_.get();
  parameters.fd = fd.release();
  try {
    acceptor_->HandleNewConnection(&parameters);
  } catch (...) {
    // The library has the descriptor; the registry's duplicate must not
    // keep the connection open behind it.
    connections_.shut_down(*id);
    throw;
  }
}

bool Listener::shed_one(Clock::time_point now) {
  if (!spare_fd_.valid()) return false;
  spare_fd_.reset();
  UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const bool shed = fd.valid();
  // Closed before the spare is opened again, or the spare would find no
  // descriptor free and the next connection would wait for one.
  fd.reset();
  spare_fd_ = open_spare();
  if (shed) note_shed(kNoDescriptor, now);
  return shed;
}

void Listener::note_shed(Shed kind, Clock::time_point now) {
  bool quiet = true;
  for (std::size_t n : shed_) quiet = quiet && n == 0;
  if (quiet) burst_began_ = now;
  ++shed_[kind];
  last_shed_ = now;
}

void Listener::log_shed(Clock::time_point now) {
  std::size_t total = 0;
  for (std::size_t n : shed_) total += n;
  if (total == 0) return;
  const bool burst_over = now - last_shed_ >= kQuietTime;
  if (!burst_over && now - burst_began_ < kLogInterval) return;
  if (last_shed_log_ && now - *last_shed_log_ < kLogInterval) return;
  const std::string limit = std::to_string(descriptor_limit_);
  const std::string at_limit =
      "at the limit of " + std::to_string(max_connections_) + " connections";
  const std::string at_descriptors =
      "within " + std::to_string(spare_descriptors_) + " descriptors of the limit of " + limit;
  const std::array<std::string, kShedKinds> kinds = {
      "coming in " + at_limit + " from the address that held the most",
      "of the address that held the most, " + at_limit + ", to make room for another address",
      "coming in " + at_descriptors + " from the address that held the most",
      "of the address that held the most, " + at_descriptors + ", to make room for another address",
      "coming in " + at_descriptors,
      "coming in while the descriptor limit of " + limit + " left none free",
      "coming in from addresses refused after a flood",
      "coming in from addresses that held none while a flood stalled the agent",
  };
  std::string text;
  for (std::size_t kind = 0; kind < kShedKinds; ++kind) {
    if (shed_[kind] == 0) continue;
    text += (text.empty() ? "" : "; ") + std::to_string(shed_[kind]) + " " + kinds[kind];
  }
  get_logger("app")->warn("Closed {} client connections ({} open): {}", total, connections_.size(),
                          text);
  shed_.fill(0);
  burst_began_ = now;
  last_shed_log_ = now;
}

}  // namespace radedevor
