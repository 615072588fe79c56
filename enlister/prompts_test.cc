// The terminal prompts of enlister, driven through a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/certs.h"
#include "testing/quarvel_server.h"

namespace {

namespace fs = std::filesystem;
using testutil::QuarvelServer;

const std::string LOGIN = "/api/command/Login";
const std::string VERIFY = "/api/command/VerifyAgentHost";
const std::string BOOTSTRAP = "/api/command/BootstrapAgent";

// enlister running on a pseudo-terminal: its prompts are read and answered
// like a user would.
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv_s{testutil::built_program("enlister/enlister")};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = testutil::stand_in_client_environment({"TERM=dumb"});
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
  }
  ~TerminalSession() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Waits until `text` appears after what earlier expectations consumed;
  // the terminal's "\r\n" line ends are read as "\n".
  bool expect(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      std::size_t at = output_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) {
        ADD_FAILURE() << "never saw: " << text << "\n--- output after the last match:\n"
                      << output_.substr(consumed_);
        return false;
      }
    }
  }

  void type(const std::string& line) {
    std::string keys = line + "\r";
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Ctrl-D at the start of a line: the program reads the end of its input.
  void end_input() { ASSERT_EQ(::write(master_, "\x04", 1), 1); }

  // Reads to the end and returns the exit status.
  int finish() {
    while (read_some(30'000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  const std::string& output() const { return output_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the program has ended
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') output_.push_back(buf[i]);
    }
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_;
  std::size_t consumed_ = 0;
};

std::string local_host_name() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

class PromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("enlister-pty-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_.set_reply(LOGIN, {401, ""});
    server_.set_reply(VERIFY, {200, ""});
    server_.set_reply(BOOTSTRAP, testutil::issue_for_request(testutil::make_ca("Stand-in CA")));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string endpoint() const { return server_.origin().substr(7); }  // without "http://"

  fs::path dir_;
  QuarvelServer server_;
};

TEST_F(PromptsTest, AsksForEverythingAndTakesTheDefaults) {
  std::string host = local_host_name();
  // What the program asks, and what the user types in reply.
  const std::pair<std::string, std::string> dialog[] = {
      {"Enter Quarvel API endpoint", ""},  // no default: asked again
      {"Enter Quarvel API endpoint", endpoint()},
      {"Enter username [administrator]", ""},
      {"Enter password", "Hidden-One"},
      {"Confirm password", "Hidden-Two"},
      {"Passwords mismatching\nEnter password", ""},  // empty: the same question again
      {"Enter password", "Hidden-Final"},
      {"Confirm password", ""},
      {"Confirm password", "Hidden-Final"},
      {"Enter agent hostname or IP address [" + host + "]", ""},
      {"Enter agent display name [" + host + "]", ""},
  };
  TerminalSession s({"register", "--out", dir_.string()}, dir_);
  for (const auto& [question, answer] : dialog) {
    ASSERT_TRUE(s.expect(question));
    s.type(answer);
  }
  ASSERT_TRUE(s.expect("Successfully added agent to Quarvel\n"));
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.output().find("Hidden-"), std::string::npos) << "a password was echoed";

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, LOGIN);
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[1].path, VERIFY);
  EXPECT_EQ(requests[1].body, nlohmann::json({{"host", host}}).dump());
  // administrator:Hidden-Final
  EXPECT_EQ(requests[1].header("authorization"), "Basic YWRtaW5pc3RyYXRvcjpIaWRkZW4tRmluYWw=");
  EXPECT_EQ(requests[2].path, BOOTSTRAP);
  auto body = nlohmann::json::parse(requests[2].body);
  EXPECT_EQ(body["agentHostname"], host);
  EXPECT_FALSE(body.contains("agentDisplayName"));
  EXPECT_TRUE(fs::exists(dir_ / "agent.key"));
}

TEST_F(PromptsTest, EndpointAnswersAreCheckedUntilOneIsAccepted) {
  server_.set_reply(LOGIN, {200, "<p>Welcome</p>", "text/html"});
  TerminalSession s({"register", "-u", "u", "-p", "p", "--agent-host", "a.example",
                     "--agent-display-name", "A", "--out", dir_.string()},
                    dir_);
  ASSERT_TRUE(s.expect("Enter Quarvel API endpoint"));
  s.type("host:99999");
  ASSERT_TRUE(
      s.expect("Endpoint host:99999 is not valid, please enter another value.\n"
               "\tError: Failed to parse API endpoint"));
  ASSERT_TRUE(s.expect("Enter Quarvel API endpoint"));
  s.type(endpoint());
  ASSERT_TRUE(s.expect("API endpoint " + endpoint() +
                       " is not valid, please enter another value.\n\tError: Received unexpected "
                       "response attempting to connect to " +
                       server_.origin() + "/:\n<p>Welcome</p>"));
  ASSERT_TRUE(s.expect("Enter Quarvel API endpoint"));
  server_.set_reply(LOGIN, {401, ""});
  s.type(endpoint());
  EXPECT_EQ(s.finish(), 0) << s.output();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);  // two probes, then the registration
  EXPECT_EQ(requests[2].path, BOOTSTRAP);
  EXPECT_EQ(nlohmann::json::parse(requests[2].body)["agentDisplayName"], "A");
}

TEST_F(PromptsTest, AgentHostAnswersAreCheckedWithTheServer) {
  TerminalSession s({"register", "-a", endpoint(), "-u", "u", "-p", "p", "--out", dir_.string()},
                    dir_);
  struct Step {
    testutil::CannedReply reply;
    std::string answer;
    std::string message;  // "" when accepted
  };
  const Step steps[] = {
      {{200, ""}, "bad host!", "Please enter a valid agent hostname or an IP address"},
      {{200, ""}, "::1", "Please enter a valid agent hostname or an IP address"},
      {{400, R"({"error":{"code":5,"message":"Host unreachable"}})"},
       "agent.example",
       "Host unreachable\nPlease make sure that the agent hostname is resolvable and/or the IP "
       "reachable from Tollvane Kelmhold."},
      {{400, "<html>Bad</html>", "text/html"},
       "agent.example",
       "\"Invalid response while attempting verify agent host\""},
      {{204, ""}, "Agent.Example", ""},
  };
  for (const Step& step : steps) {
    server_.set_reply(VERIFY, step.reply);
    ASSERT_TRUE(s.expect("Enter agent hostname or IP address"));
    s.type(step.answer);
    if (!step.message.empty()) {
      ASSERT_TRUE(s.expect(step.message));
    }
  }
  ASSERT_TRUE(s.expect("Enter agent display name [Agent.Example]"));
  s.type("Shown Name");
  EXPECT_EQ(s.finish(), 0) << s.output();

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);  // three checks reached the server, then the registration
  EXPECT_EQ(requests[2].body, R"({"host":"Agent.Example"})");
  auto body = nlohmann::json::parse(requests[3].body);
  EXPECT_EQ(body["agentHostname"], "Agent.Example");
  EXPECT_EQ(body["agentDisplayName"], "Shown Name");
}

TEST_F(PromptsTest, EndOfInputEndsTheRun) {
  TerminalSession s({"register", "-a", endpoint(), "--out", dir_.string()}, dir_);
  ASSERT_TRUE(s.expect("Enter username [administrator]"));
  s.end_input();
  ASSERT_TRUE(s.expect("Error: missing username\n"));
  EXPECT_EQ(s.finish(), 1);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
