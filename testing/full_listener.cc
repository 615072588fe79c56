/*
 * Fills the accept queue of a loopback listener on an ephemeral port. It opens non-blocking
 * clients that are never accepted, up to 16 of them, until one connect stays in progress for 200
 * ms. If set-up fails, port_ stays 0 and full_ stays false. The clients and the listener stay open
 * until destruction.
 */
#include "testing/full_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testutil {

FullListener::FullListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Connects without accepting until one stays pending.
  for (int i = 0; i < 16 && !full_; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    clients_.push_back(client);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) == 0) continue;
    pollfd p{client, POLLOUT, 0};
    // Only EINPROGRESS followed by a poll that times out counts as full; a connect that fails some
    // other way, or completes within 200 ms, leaves full_ false, and the loop tries another
    // client.
    full_ = errno == EINPROGRESS && ::poll(&p, 1, 200) == 0;
  }
}

FullListener::~FullListener() {
  for (int client : clients_) ::close(client);
  ::close(listener_);
}

}  // namespace testutil
