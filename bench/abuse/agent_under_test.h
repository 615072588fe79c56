// One agent started for one measurement: in a scratch working directory of
// its own, on a free port, in plain text or with mutual TLS.
#ifndef BENCH_ABUSE_AGENT_UNDER_TEST_H_
#define BENCH_ABUSE_AGENT_UNDER_TEST_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "bench/e2e/child.h"
#include "testing/certs.h"

namespace abuse {

struct AgentOptions {
  std::string program;  // the zoneward program
  int nofile = 0;       // when above 0, its descriptor limit (soft and hard)
  bool tls = false;     // mutual TLS, with a CA and certificates made here
};

class AgentUnderTest {
 public:
  // Starts the agent; a TLS agent finds ssl/ in its working directory.
  explicit AgentUnderTest(const AgentOptions& options);
  // Stops the agent and removes its working directory.
  ~AgentUnderTest();
  AgentUnderTest(const AgentUnderTest&) = delete;
  AgentUnderTest& operator=(const AgentUnderTest&) = delete;

  // Whether a client reaches the agent within `within`; false at once when
  // the agent has ended.
  bool wait_ready(std::chrono::seconds within);

  int port() const { return port_; }
  pid_t pid() const { return agent_->pid(); }
  // Credentials with which a client is served: its certificate chains to
  // the agent's ca.pem when it runs TLS.
  std::shared_ptr<grpc::ChannelCredentials> credentials() const;
  // The certificate and key of such a client; nullopt in plain text.
  const std::optional<testutil::Pem>& client_identity() const { return client_; }
  // How the agent ended ("exit status 1", "signal 9"); empty while it runs.
  std::string exit_status() const;
  // What the agent wrote to its standard error so far.
  std::string log_text() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::optional<testutil::Pem> ca_;
  std::optional<testutil::Pem> client_;
  std::unique_ptr<e2e::Child> agent_;
};

}  // namespace abuse

#endif  // BENCH_ABUSE_AGENT_UNDER_TEST_H_
