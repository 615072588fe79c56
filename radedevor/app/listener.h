// The agent's listening socket and the thread that accepts its connections.
// The agent accepts connections itself and hands each to gRPC, because the
// gRPC it links stops listening for good the first time accept runs out of
// descriptors. Here a flood of connections is shed instead: past the limits
// a connection is closed as soon as it is accepted, and once the flood ends
// the agent takes connections again.
#ifndef RADEDEVOR_APP_LISTENER_H_
#define RADEDEVOR_APP_LISTENER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/server_builder.h>

#include "radedevor/app/connections.h"

namespace radedevor {

// Client connections the agent keeps open at once.
inline constexpr std::size_t MAX_CONNECTIONS = 1024;

// How often the accepting thread runs its tick.
inline constexpr std::chrono::milliseconds LISTENER_TICK(100);

// Descriptors below the process's limit that client connections never take,
// so that command-channel sessions, files and gRPC's own still find one.
inline constexpr int SPARE_DESCRIPTORS = 128;

// "0.0.0.0:<port>", all IPv4 addresses at `port`.
std::string any_ipv4_address(int port);

// What client connections may take of the agent.
struct ListenerLimits {
  std::size_t max_connections = MAX_CONNECTIONS;
  int spare_descriptors = SPARE_DESCRIPTORS;
};

class Listener {
 public:
  // Listens on all IPv4 addresses at `port` (0: a free port the system
  // picks). Throws the start-up failure "cannot listen on <address>: <cause>".
  explicit Listener(int port, ListenerLimits limits = {});
  // Stops accepting and closes the listening socket; connections already
  // handed to gRPC stay with it.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port bound.
  int port() const { return port_; }

  // Starts the accepting thread, which hands each connection within the
  // limits to `acceptor` (of a started server) and closes the others, and
  // runs `tick` every LISTENER_TICK.
  void start(std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor,
             std::function<void()> tick);

  // The connections handed to gRPC and still open.
  Connections& connections() { return connections_; }

 private:
  void run();
  void accept_ready();
  void shed_one();
  // Counts a connection closed as it came in, and logs the count now and then.
  void note_shed();

  const ListenerLimits limits_;
  const int descriptor_ceiling_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_fd_ = -1;
  // Held open for the moment the descriptors run out: closing it lets one
  // queued connection be accepted and closed instead of left waiting.
  int spare_fd_ = -1;
  Connections connections_;
  std::size_t shed_since_log_ = 0;
  std::chrono::steady_clock::time_point last_shed_log_{};
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_;
  std::function<void()> tick_;
  std::thread thread_;
};

}  // namespace radedevor

#endif  // RADEDEVOR_APP_LISTENER_H_
