#include "testing/raw_reply_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testutil {

struct RawReplyServer::State {
  RawReply reply;
  int listener = -1;
  // The destructor writes to the one end; every wait of the server thread
  // also watches the other.
  int stop_pipe[2] = {-1, -1};
  int port = 0;
  std::thread thread;

  ~State() {
    for (int fd : {listener, stop_pipe[0], stop_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Waits up to `timeout_ms` (-1: no limit) for `fd` (none when negative)
  // to be readable or the server to stop; returns whether it stops.
  bool stopping_after_wait(int fd, int timeout_ms) {
    pollfd fds[2] = {{stop_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    int n;
    do {
      n = ::poll(fds, 2, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n < 0 || fds[0].revents != 0;
  }

  // Reads up to the blank line that ends the request head; false when the
  // client hangs up first or the server stops.
  bool read_request_head(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char buf[4096];
      if (stopping_after_wait(fd, -1)) return false;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      head.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    if (!read_request_head(fd)) return;
    // A client that hangs up mid-reply only ends the reply.
    if (::send(fd, reply.at_once.data(), reply.at_once.size(), MSG_NOSIGNAL) < 0) return;
    for (char byte : reply.trickled) {
      if (stopping_after_wait(-1, static_cast<int>(reply.pause.count()))) return;
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) < 0) return;
    }
    // Reads what is left of the request until the client hangs up, so that
    // closing never resets a connection whose reply the client still reads.
    char buf[4096];
    while (!stopping_after_wait(fd, -1) && ::read(fd, buf, sizeof buf) > 0) {
    }
  }

  void run() {
    while (!stopping_after_wait(listener, -1)) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }
};

RawReplyServer::RawReplyServer(RawReply reply) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->reply = std::move(reply);
  s->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::pipe2(s->stop_pipe, O_CLOEXEC) != 0 || s->listener < 0 ||
      ::bind(s->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s->listener, 8) != 0 ||
      ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("RawReplyServer: cannot listen on 127.0.0.1");
  }
  s->port = ntohs(address.sin_port);
  s->thread = std::thread([s] { s->run(); });
}

RawReplyServer::~RawReplyServer() {
  char stop = 0;
  while (::write(state_->stop_pipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  state_->thread.join();
}

std::string RawReplyServer::host_port() const {
  return "127.0.0.1:" + std::to_string(state_->port);
}

}  // namespace testutil
