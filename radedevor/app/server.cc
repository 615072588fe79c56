#include "radedevor/app/server.h"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "radedevor/apis/services.h"
#include "radedevor/app/interceptors.h"
#include "radedevor/constants/version.h"
#include "radedevor/failure.h"
#include "radedevor/logging/log.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/utils/ssl.h"

namespace radedevor {
namespace {

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

// The address on all IPv4 addresses at `port`.
std::string any_ipv4_address(int port) { return "0.0.0.0:" + std::to_string(port); }

}  // namespace

int listening_port() {
  std::string value = env_or("PORT", DEFAULT_PORT);
  int port = 0;
  // gRPC takes any text as a service name and a number past 65535 modulo
  // 65536, so the agent would listen somewhere else than it says.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || port < 0 ||
      port > 65535) {
    throw startup_failure("PORT \"" + value + "\" is not a port number from 0 to 65535");
  }
  return port;
}

std::string listening_address() { return any_ipv4_address(listening_port()); }

std::unique_ptr<grpc::Server> start_grpc_server() {
  std::string address = listening_address();
  install_interceptors();
  grpc::ServerBuilder builder;
  limit_call_threads(builder);
  // The library ends a call thread once more than two are idle and starts
  // one again on the next call, so a steady load of a few calls at a time
  // would start and end a thread per call. Threads enough for every worker
  // and one to take the next call stay instead; the thread quota still
  // bounds the rest.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, WORKER_LIMIT + 1);
  apis::add_services(builder);
  std::shared_ptr<grpc::ServerCredentials> tls = load_ssl_server_credentials();
  // gRPC shares ports by default, which would let a second agent start on a
  // port that is already serving and split the calls between the two.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  int selected_port = 0;
  builder.AddListeningPort(address, tls ? tls : grpc::InsecureServerCredentials(), &selected_port);
  // gRPC binds while building: a port that cannot be added shows as no
  // server or as selected port 0.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || selected_port == 0) {
    if (server != nullptr) server->Shutdown();
    throw startup_failure("cannot listen on " + address +
                          ": address in use, invalid address or port, no permission, or "
                          "credential files that TLS cannot use");
  }
  get_logger("app")->info("{}{}", tls ? "Listening securely on " : "Listening on ",
                          any_ipv4_address(selected_port));
  return server;
}

int serve() {
  std::string level_name = env_or("LOGLEVEL", DEFAULT_LOGLEVEL);
  std::optional<spdlog::level::level_enum> threshold = parse_log_level(level_name);
  if (!threshold) {
    std::cerr << "zoneward: unknown LOGLEVEL \"" << level_name
              << "\" (one of NOTSET, DEBUG, INFO, WARNING, WARN, ERROR, CRITICAL, FATAL)\n";
    return 1;
  }
  configure_logging(*threshold);
  get_logger("app")->info("Tollvane RadeDevor Agent v{}", VERSION);
  std::unique_ptr<grpc::Server> server;
  try {
    server = start_grpc_server();
  } catch (const std::exception& e) {
    std::cerr << "zoneward: " << e.what() << '\n';
    return 1;
  }
  server->Wait();
  return 0;
}

}  // namespace radedevor
