/*
 * Starts the agent as a child process with its own scratch directory and free port. It can run
 * under prlimit, and with mutual TLS files written under ssl/. Clients reach it through port() and
 * credentials(), and the agent's log file and exit state are read back on demand.
 */
#include "bench/abuse/agent_under_test.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace abuse {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

AgentUnderTest::AgentUnderTest(const AgentOptions& options) : port_(e2e::free_port()) {
  // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "abuse_probe.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  if (options.tls) {
    ca_ = testutil::make_ca("Abuse Probe CA");
    client_ = testutil::issue_cert(*ca_, "client", {"client.example"});
    const testutil::Pem agent =
        testutil::issue_cert(*ca_, "agent", {"localhost", "127.0.0.1", "::1"});
    write(dir_ / "ssl" / "agent.key", agent.key);
    write(dir_ / "ssl" / "agent.crt", agent.cert);
    write(dir_ / "ssl" / "ca.pem", ca_->cert);
  }
  std::vector<std::string> command;
  if (options.nofile > 0) {
    const std::string limit = std::to_string(options.nofile);
    // prlimit sets the soft and hard limits to the same value, then runs the program that follows
    // "--".
    command = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"};
  }
  command.push_back(options.program);
  agent_ = std::make_unique<e2e::Child>(
      command, std::vector<std::string>{"PORT=" + std::to_string(port_), "LOGLEVEL=WARN"}, dir_,
      dir_ / "agent.log");
}

AgentUnderTest::~AgentUnderTest() {
  // The child is released before the directory is removed. Passing an error code keeps a failed
  // removal from throwing out of the destructor.
  agent_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool AgentUnderTest::wait_ready(std::chrono::seconds within) {
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), credentials());
  const auto until = std::chrono::system_clock::now() + within;
  // Each try waits at most 200 ms for a connection, so an agent that ends is noticed within about
  // that long.
  while (std::chrono::system_clock::now() < until && !agent_->ended()) {
    if (channel->WaitForConnected(std::chrono::system_clock::now() +
                                  std::chrono::milliseconds(200))) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<grpc::ChannelCredentials> AgentUnderTest::credentials() const {
  if (!client_) return grpc::InsecureChannelCredentials();
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = ca_->cert;
  options.pem_private_key = client_->key;
  options.pem_cert_chain = client_->cert;
  return grpc::SslCredentials(options);
}

std::string AgentUnderTest::exit_status() const {
  siginfo_t info{};
  // WNOHANG returns at once while the agent runs, and WNOWAIT leaves an ended child unreaped, so
  // this only peeks at its state. A zeroed si_pid means nothing has ended yet.
  if (::waitid(P_PID, static_cast<id_t>(agent_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != agent_->pid()) {
    return "";
  }
  return (info.si_code == CLD_EXITED ? "exit status " : "signal ") + std::to_string(info.si_status);
}

std::string AgentUnderTest::log_text() const {
  std::ifstream in(agent_->log());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace abuse
