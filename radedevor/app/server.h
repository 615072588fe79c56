// Start-up of the agent: the gRPC server and the whole start sequence.
#ifndef RADEDEVOR_APP_SERVER_H_
#define RADEDEVOR_APP_SERVER_H_

#include <memory>
#include <string>

#include <grpcpp/server.h>

namespace radedevor {

inline constexpr char DEFAULT_PORT[] = "50051";

// The port that PORT names (default 50051); 0 lets the system pick one.
// Throws std::runtime_error naming the value when it is not a decimal
// number from 0 to 65535.
int listening_port();

// "0.0.0.0:" followed by listening_port().
std::string listening_address();

// Installs the call chain, registers the services, listens on listening_address() (mutual TLS when
// a credential directory is found, plain text otherwise), writes the listening record with the port
// actually bound and starts serving. Throws std::runtime_error naming the cause, and the address
// when the port cannot be added.
std::unique_ptr<grpc::Server> start_grpc_server();

// The start sequence after the command line: logging from LOGLEVEL, the start
// record, the server; then waits for ever. Returns the exit status of a
// failed start, with the cause written to standard error.
int serve();

}  // namespace radedevor

#endif  // RADEDEVOR_APP_SERVER_H_
