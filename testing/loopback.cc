/*
 * Opens TCP connections to IP endpoints with a bounded connect: the socket is non-blocking while
 * connecting and is made blocking before it is returned. address_of turns an Endpoint into a
 * socket address for either end; connect_loopback and TcpPair build on connect_tcp. closed_within
 * reads a socket until end of stream, a reset or its deadline.
 */
#include "testing/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace testutil {
namespace {

// `endpoint` as a socket address; throws when its address is no IP address.
sockaddr_storage address_of(const Endpoint& endpoint, socklen_t& size) {
  // IPv4 text is tried first, then IPv6; a host name such as "localhost" throws invalid_argument
  // instead of producing -1. The port is narrowed to 16 bits.
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (::inet_pton(AF_INET, endpoint.address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
    size = sizeof v4;
  } else if (::inet_pton(AF_INET6, endpoint.address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(endpoint.port));
    size = sizeof v6;
  } else {
    throw std::invalid_argument("not an IP address: " + endpoint.address);
  }
  return address;
}

}  // namespace

int connect_tcp(const Endpoint& to, const Endpoint& from, std::chrono::milliseconds within) {
  socklen_t to_size = 0;
  const sockaddr_storage to_address = address_of(to, to_size);
  // The socket family follows the target, so a `from` of the other family fails bind and yields
  // -1.
  const int fd = ::socket(to_address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool ok = true;
  if (!from.address.empty()) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t from_size = 0;
    const sockaddr_storage from_address = address_of(from, from_size);
    ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&from_address), from_size) == 0;
  }
  // Non-blocking, so that a server whose queue is full cannot hold the
  // connect past `within`.
  if (ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&to_address), to_size) != 0) {
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Writable means the attempt has ended; SO_ERROR tells success (0) from a refusal, and a poll
    // that returns 0 after `within` means a timeout.
    ok = errno == EINPROGRESS && ::poll(&writable, 1, static_cast<int>(within.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int connect_loopback(int port) { return connect_tcp({"127.0.0.1", port}); }

bool closed_within(int fd, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    // The remaining time is clamped at 0, so a poll after the deadline returns at once; a timeout
    // or a poll error both mean not closed.
    if (::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) {
      return false;
    }
    // What the server sends first (its settings, say) is read past.
    char bytes[4096];
    // A read of 0 is end of stream, and a reset also counts as closed; data bytes are dropped and
    // the loop polls again.
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    // EAGAIN and EINTR only retry; any other error means the connection is not known to be closed.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
}

TcpPair::TcpPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // A backlog of 1 is enough: the kernel completes the single client's handshake before accept4
  // runs.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    client = connect_tcp({"127.0.0.1", ntohs(address.sin_port)});
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(listener);
  // The listener is closed in every case; if either end is missing, the pair throws.
  if (server < 0 || client < 0) throw std::runtime_error("cannot make a loopback TCP pair");
}

TcpPair::~TcpPair() {
  if (server >= 0) ::close(server);
  if (client >= 0) ::close(client);
}

}  // namespace testutil
