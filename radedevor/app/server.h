// Start-up of the agent: the gRPC server and the whole start sequence.
#ifndef RADEDEVOR_APP_SERVER_H_
#define RADEDEVOR_APP_SERVER_H_

#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/server.h>

#include "radedevor/transport/flood_guard.h"
#include "radedevor/transport/listener.h"

namespace radedevor {

inline constexpr char DEFAULT_PORT[] = "50051";

// How long a client connection may take from its connect to the end of its
// TLS handshake and HTTP/2 preface before it is closed: the library's own
// default, 120 s, would let connections that never finish hold their places.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT(8);

// The port that PORT names (default 50051); 0 lets the system pick one.
// Throws std::runtime_error naming the value when it is not a decimal
// number from 0 to 65535.
int listening_port();

// The serving agent: gRPC's server, fed the connections its listener accepts,
// under the flood guard.
class AgentServer {
 public:
  // Starts `listener` handing its connections to `acceptor` of `server`.
  // When accepting cannot go on, the process ends with status 1 and the
  // cause on standard error. Throws a start-up failure when the descriptor
  // limit leaves no room for client connections.
  AgentServer(std::unique_ptr<grpc::Server> server, std::unique_ptr<Listener> listener,
              std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor);
  // Stops accepting, then shuts the server down.
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  int port() const { return listener_->port(); }
  const FloodGuard& flood_guard() const { return *guard_; }
  Listener& listener() { return *listener_; }
  // Blocks until the server is shut down.
  void wait() { server_->Wait(); }

 private:
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<FloodGuard> guard_;
};

// Installs the call chain, registers the services, listens on listening_port() (mutual TLS when
// a credential directory is found, plain text otherwise), writes the listening record with the port
// actually bound and starts serving, within `limits`. Throws std::runtime_error naming the cause,
// and the address when the port cannot be bound.
std::unique_ptr<AgentServer> start_grpc_server(ListenerLimits limits = {});

// The start sequence after the command line: logging from LOGLEVEL, the start
// record, the server; then waits for ever. Returns the exit status of a
// failed start, with the cause written to standard error.
int serve();

}  // namespace radedevor

#endif  // RADEDEVOR_APP_SERVER_H_
