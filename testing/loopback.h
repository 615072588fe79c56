// Plain TCP clients of a server on this host, for tests that hold or watch
// connections at the socket level.
#ifndef TESTING_LOOPBACK_H_
#define TESTING_LOOPBACK_H_

#include <chrono>
#include <string>

namespace testutil {

// One end of a TCP connection: an address ("127.0.0.2", "::1") and a port.
struct Endpoint {
  std::string address;
  int port = 0;
};

// A blocking TCP connection to `to`, from `from` when its address is not
// empty (a port of 0 there: any; another port is bound with SO_REUSEADDR,
// so that two connections may share it); -1 when the connect fails or has
// not completed within `within`.
int connect_tcp(const Endpoint& to, const Endpoint& from = {},
                std::chrono::milliseconds within = std::chrono::seconds(10));

// A blocking TCP connection to 127.0.0.1:`port`; -1 when the connect fails.
int connect_loopback(int port);

// Whether the other end closed `fd` (it reads end of stream, or the
// connection was reset) within `within`; what it sent before is read and
// dropped.
bool closed_within(int fd, std::chrono::milliseconds within = std::chrono::seconds(1));

// A connected TCP pair on 127.0.0.1: `server` as a listener accepted it,
// and `client`. Each end is closed with the pair unless set to -1.
struct TcpPair {
  TcpPair();
  ~TcpPair();
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  int server = -1;
  int client = -1;
};

}  // namespace testutil

#endif  // TESTING_LOOPBACK_H_
