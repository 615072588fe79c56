#include "radedevor/app/server.h"

#include <sys/resource.h>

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
#include "radedevor/transport/channelz.h"
#include "radedevor/utils/ssl.h"

namespace radedevor {
namespace {

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

void raise_descriptor_limit() {
  // Each client connection holds two descriptors and each command-channel
  // session one; the soft limit many systems start with (1024) would make
  // a few hundred idle connections enough to turn every client away.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int listening_port() {
  std::string value = env_or("PORT", DEFAULT_PORT);
  int port = 0;
  // Only a plain decimal number: a lenient reading (a sign, a prefix, a
  // number taken modulo 65536) would listen elsewhere than the record says.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || port < 0 ||
      port > 65535) {
    throw startup_failure("PORT \"" + value + "\" is not a port number from 0 to 65535");
  }
  return port;
}

AgentServer::AgentServer(std::unique_ptr<grpc::Server> server, std::unique_ptr<Listener> listener,
                         std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor)
    : server_(std::move(server)),
      listener_(std::move(listener)),
      guard_(std::make_unique<FloodGuard>(listener_->connections(), listener_->refused_sources(),
                                          in_process_probe(*server_),
                                          std::make_unique<ChannelzSockets>(listener_->port()))) {
  listener_->start(
      std::move(acceptor),
      [guard = guard_.get()](Listener::Clock::time_point now,
                             const std::vector<Connections::Id>& received,
                             const std::vector<Connections::Ended>& ended) {
        return guard->tick(now, received, ended);
      },
      [](const std::string& message) {
        // An agent that listens and accepts nobody would look healthy to
        // whatever watches it: it ends instead, and is seen to.
        get_logger("app")->critical("The agent stops: {}", message);
        write_stderr_whole("zoneward: " + message + "\n");
        std::_Exit(1);
      });
}

AgentServer::~AgentServer() {
  // No connection may reach gRPC once it is shut down: it would neither
  // serve nor close one.
  listener_.reset();
  guard_.reset();
  server_->Shutdown();
}

std::unique_ptr<AgentServer> start_grpc_server(ListenerLimits limits) {
  const int port = listening_port();
  install_interceptors();
  auto listener = std::make_unique<Listener>(port, limits);
  grpc::ServerBuilder builder;
  limit_call_threads(builder);
  // The library ends a call thread once more than two are idle and starts
  // one again on the next call, so a steady load of a few calls at a time
  // would start and end a thread per call. Threads enough for every worker
  // and one to take the next call stay instead; the thread quota still
  // bounds the rest.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, WORKER_LIMIT + 1);
  // The flood guard counts on it: past it a client holds only streams it reset.
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS,
                             static_cast<int>(MAX_STREAMS_PER_CONNECTION));
  builder.AddChannelArgument(
      GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS,
      static_cast<int>(std::chrono::milliseconds(HANDSHAKE_TIMEOUT).count()));
  apis::add_services(builder);
  std::shared_ptr<grpc::ServerCredentials> tls = load_ssl_server_credentials();
  auto acceptor = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
      tls ? tls : grpc::InsecureServerCredentials());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    throw startup_failure("cannot listen on " + any_address(port) +
                          ": the gRPC server did not start");
  }
  auto serving =
      std::make_unique<AgentServer>(std::move(server), std::move(listener), std::move(acceptor));
  get_logger("app")->info("{}{}", tls ? "Listening securely on " : "Listening on ",
                          any_address(serving->port()));
  return serving;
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
  raise_descriptor_limit();
  std::unique_ptr<AgentServer> server;
  try {
    server = start_grpc_server();
  } catch (const std::exception& e) {
    std::cerr << "zoneward: " << e.what() << '\n';
    return 1;
  }
  server->wait();
  return 0;
}

}  // namespace radedevor
