#include "radedevor/app/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/loopback.h"

namespace radedevor {
namespace {

// A connected loopback TCP pair: `server` as the agent accepted it, with
// the peer name gRPC would give it, and `client`.
struct TcpPair {
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockaddr_in from{};
    size = sizeof from;
    server = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    ::close(listener);
    peer = "ipv4:127.0.0.1:" + std::to_string(ntohs(from.sin_port));
  }
  ~TcpPair() {
    if (server >= 0) ::close(server);
    if (client >= 0) ::close(client);
  }
  int server = -1;
  int client = -1;
  std::string peer;
};

// Reaps until `connections` holds `size`, for at most a second.
bool reaped_to(Connections& connections, std::size_t size) {
  for (int i = 0; i < 100 && connections.size() != size; ++i) {
    pollfd watch{connections.watch_fd(), POLLIN, 0};
    ::poll(&watch, 1, 10);
    connections.reap();
  }
  return connections.size() == size;
}

TEST(Connections, ShutDownEndsThePeersConnectionOnly) {
  Connections connections;
  TcpPair first, second;
  ASSERT_TRUE(connections.add(first.server, first.peer, INT_MAX));
  ASSERT_TRUE(connections.add(second.server, second.peer, INT_MAX));
  EXPECT_FALSE(connections.shut_down("ipv4:127.0.0.1:1"));
  EXPECT_TRUE(connections.shut_down(first.peer));
  EXPECT_TRUE(testutil::closed_within(first.client));
  // The other connection still carries data.
  ASSERT_EQ(::send(second.server, "x", 1, MSG_NOSIGNAL), 1);
  char byte = 0;
  EXPECT_EQ(::recv(second.client, &byte, 1, 0), 1);
}

TEST(Connections, EndedConnectionsAreForgotten) {
  struct Case {
    const char* name;
    void (*end)(TcpPair& pair);
  } cases[] = {
      // As gRPC ends a connection: shut down, then closed; the duplicate
      // alone must not keep the socket open.
      {"closed by its owner",
       [](TcpPair& pair) {
         ::shutdown(pair.server, SHUT_RDWR);
         ::close(pair.server);
         pair.server = -1;
       }},
      {"closed by the peer",
       [](TcpPair& pair) {
         ::close(pair.client);
         pair.client = -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connections connections;
    TcpPair pair, other;
    ASSERT_TRUE(connections.add(pair.server, pair.peer, INT_MAX));
    ASSERT_TRUE(connections.add(other.server, other.peer, INT_MAX));
    c.end(pair);
    EXPECT_TRUE(reaped_to(connections, 1));
    EXPECT_FALSE(connections.shut_down(pair.peer));
    EXPECT_TRUE(connections.shut_down(other.peer));
  }
}

TEST(Connections, NoDuplicateAtOrPastTheCeiling) {
  Connections connections;
  TcpPair pair;
  // Standard input, output and error hold the numbers below this ceiling.
  EXPECT_FALSE(connections.add(pair.server, pair.peer, STDERR_FILENO + 1));
  EXPECT_EQ(connections.size(), 0u);
  EXPECT_FALSE(connections.shut_down(pair.peer));
}

}  // namespace
}  // namespace radedevor
