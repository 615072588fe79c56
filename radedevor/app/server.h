// Start-up of the agent: the gRPC server and the whole start sequence.
#ifndef RADEDEVOR_APP_SERVER_H_
#define RADEDEVOR_APP_SERVER_H_

#include <memory>
#include <string>

#include <grpcpp/server.h>

namespace radedevor {

inline constexpr char DEFAULT_PORT[] = "50051";

// "0.0.0.0:" followed by PORT (default 50051), unchanged.
std::string listening_address();

// Registers the services, listens on listening_address() (mutual TLS when a
// credential directory is found, plain text otherwise), writes the listening
// record and starts serving. Throws std::runtime_error naming the cause,
// and the address when the port cannot be added.
std::unique_ptr<grpc::Server> start_grpc_server();

// The start sequence after the command line: logging from LOGLEVEL, the start
// record, the server; then waits for ever. Returns the exit status of a
// failed start, with the cause written to standard error.
int serve();

}  // namespace radedevor

#endif  // RADEDEVOR_APP_SERVER_H_
