// Runs the built `zoneward` program: command line, exit statuses, the log on
// standard error, and serving over plain text and mutual TLS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "radedevor/app/server.h"
#include "radedevor/pipeline/pipeline.h"
#include "testing/ccserver.h"
#include "testing/certs.h"
#include "testing/eventually.h"
#include "testing/full_listener.h"
#include "testing/loopback.h"
#include "tollvane/agent/credential/v1alpha1/credentials.grpc.pb.h"
#include "tollvane/agent/dns/internal/v1alpha1/info.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/changes.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/zones.grpc.pb.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

extern char** environ;

namespace radedevor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The program beside this test binary (both are built into the folder's
// build directory), or under ZW_BUILD_DIR when that is set.
std::string zoneward_path() {
  const char* build = std::getenv("ZW_BUILD_DIR");
  fs::path dir =
      build ? fs::path(build) / "radedevor" : fs::read_symlink("/proc/self/exe").parent_path();
  return fs::absolute(dir / "zoneward").string();
}

std::string read_fd(int fd) {
  std::string content;
  char buffer[4096];
  off_t offset = 0;
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n) {
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

// The TCP port a listening socket of process `pid` is bound to, from the
// system's socket tables; empty when it has none.
std::string listening_port_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A" && inodes.count(inode) != 0) {
        return std::to_string(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
      }
    }
  }
  return "";
}

// Environment changes for a run: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// One run of zoneward with its standard output and error kept in memory files.
class Agent {
 public:
  // `launcher`, when given, is a command line that runs the program after it.
  Agent(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& cwd = {},
        const std::vector<std::string>& launcher = {}) {
    out_ = ::memfd_create("out", 0);
    err_ = ::memfd_create("err", 0);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      size_t eq = entry.find('=');
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value)
        vars[name] = *value;
      else
        vars.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    std::vector<std::string> argv_text = launcher;
    argv_text.push_back(zoneward_path());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawning " + argv_text[0]);
  }
  ~Agent() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      // Bounded too: a program that does not end fails the test by name
      // instead of hanging it.
      wait(std::chrono::seconds(30));
    }
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }
  std::string out() const { return read_fd(out_); }
  std::string err() const { return read_fd(err_); }

  // The exit status once the program has ended (-1 for a signal). A
  // program still running after `within` fails the test and is killed, so
  // that a fault which leaves it serving ends the test by name.
  int wait(std::chrono::seconds within = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      } else if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "zoneward did not end within " << within.count() << " s:\n" << err();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        status_ = -2;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return *status_;
  }

  // The port the program listens on, once it does (within 30 s), whatever
  // its log threshold; an empty text when it never does.
  std::string port() {
    std::string port;
    testutil::eventually([&] { return !(port = listening_port_of(pid_)).empty(); },
                         std::chrono::seconds(30));
    return port;
  }

  // Waits until standard error holds `text` (true) or the program ends.
  bool wait_for_err(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (err().find(text) != std::string::npos) return true;
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return err().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
};

// A socket bound to a free port; close() frees it for the agent.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "zoneward-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> record_lines(const std::string& err) {
  std::vector<std::string> records;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    if (err[start] == '[') records.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  return records;
}

TEST(ZonewardCommandLine, StatusesAndOutputs) {
  struct Case {
    std::vector<std::string> args;
    EnvChanges env;
    int status;
    std::string out;       // exact standard output, or "help"
    std::string err_line;  // a line standard error must hold; "" for empty
  } cases[] = {
      {{"--version"}, {}, 0, "0.2.0\n", ""},
      {{"--vers"}, {}, 0, "0.2.0\n", ""},
      {{"--version"}, {{"LOGLEVEL", "bogus"}}, 0, "0.2.0\n", ""},
      {{"-h"}, {}, 0, "help", ""},
      {{"--he"}, {}, 0, "help", ""},
      {{"--help", "--bogus", "extra"}, {}, 0, "help", ""},
      {{"--bogus", "-h"}, {}, 0, "help", ""},
      {{"--version", "extra"}, {}, 2, "", "zoneward: error: unrecognized arguments: extra"},
      {{"extra", "--version"}, {}, 2, "", "zoneward: error: unrecognized arguments: extra"},
      {{"--bogus", "x"}, {}, 2, "", "zoneward: error: unrecognized arguments: --bogus x"},
      {{"-v"}, {}, 2, "", "zoneward: error: unrecognized arguments: -v"},
      {{"--version=1"},
       {},
       2,
       "",
       "zoneward: error: argument --version: ignored explicit argument '1'"},
      {{"--", "--version"}, {}, 2, "", "zoneward: error: unrecognized arguments: --version"},
      {{"extra", "-h"}, {}, 0, "help", ""},
      {{"extra", "-h"}, {{"POSIXLY_CORRECT", "1"}}, 0, "help", ""},
      {{"-version"}, {}, 2, "", "zoneward: error: unrecognized arguments: -version"},
      {{"-vx", "-v", "x", "--bogus"},
       {},
       2,
       "",
       "zoneward: error: unrecognized arguments: -vx -v x --bogus"},
      {{"--", "a", "--", "-h"}, {}, 2, "", "zoneward: error: unrecognized arguments: a -- -h"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Agent agent(c.args, c.env);
    EXPECT_EQ(agent.wait(), c.status);
    if (c.out == "help") {
      EXPECT_THAT(agent.out(), StartsWith("usage: zoneward [-h] [--version]\n"));
      EXPECT_THAT(agent.out(), HasSubstr("\n  -h, --help"));
      EXPECT_THAT(agent.out(), HasSubstr("\n  --version\n"));
    } else {
      EXPECT_EQ(agent.out(), c.out);
    }
    if (c.err_line.empty()) {
      EXPECT_EQ(agent.err(), "");
    } else {
      EXPECT_EQ(agent.err(), "usage: zoneward [-h] [--version]\n" + c.err_line + "\n");
    }
  }
}

TEST(ZonewardStart, UnknownLogLevelEndsWithoutRecord) {
  for (const char* level : {"info", "", "TRACE", "WARNING "}) {
    SCOPED_TRACE(std::string("LOGLEVEL=\"") + level + "\"");
    Agent agent({}, {{"LOGLEVEL", level}, {"PORT", "0"}});
    EXPECT_EQ(agent.wait(), 1);
    EXPECT_THAT(agent.err(), HasSubstr(std::string("\"") + level + "\""));
    EXPECT_THAT(record_lines(agent.err()), ::testing::IsEmpty());
  }
}

TEST(ZonewardStart, PortThatIsNotAPortNumberEndsStart) {
  // gRPC would take a number past 65535 modulo 65536 and a word as a
  // service name, and listen elsewhere than the record says.
  for (const char* port :
       {"70000", "65536", "-1", "", "http", "80x", " 80", "+80", "0x50", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("PORT=\"") + port + "\"");
    Agent agent({}, {{"PORT", port}});
    // Bounded: an agent that took the value would serve and never end.
    ASSERT_TRUE(agent.wait_for_err(std::string("zoneward: PORT \"") + port + "\"")) << agent.err();
    EXPECT_EQ(agent.wait(), 1);
    EXPECT_THAT(agent.err(), Not(HasSubstr("Listening")));
  }
}

TEST(ZonewardStart, ListeningPortComesFromPort) {
  ::unsetenv("PORT");
  EXPECT_EQ(listening_port(), 50051);
  // Both ends of the range; 65536 and -1 are refused above.
  struct Case {
    const char* value;
    int port;
  };
  for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"65535", 65535}}) {
    SCOPED_TRACE(c.value);
    ::setenv("PORT", c.value, 1);
    EXPECT_EQ(listening_port(), c.port);
  }
  ::unsetenv("PORT");
}

namespace v1 = tollvane::agent::v1;

grpc::Status get_agent(const std::shared_ptr<grpc::Channel>& channel,
                       v1::GetAgentResponse* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  return v1::Agent::NewStub(channel)->GetAgent(&context, v1::GetAgentRequest(), response);
}

// A plain-text channel to the agent on `port` with a connection of its own,
// once connected; nullptr when the agent does not answer within 30 s.
std::shared_ptr<grpc::Channel> connected_channel(const std::string& port) {
  // Channels to one target share their connections unless told not to.
  grpc::ChannelArguments own_connection;
  own_connection.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials(),
                                           own_connection);
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30))) {
    return nullptr;
  }
  return channel;
}

TEST(ZonewardServe, PlainTextWithoutCredentialDirectory) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "work");
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", std::nullopt}}, dir.path() / "work");
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  const std::string address = "0.0.0.0:" + port;
  ASSERT_TRUE(agent.wait_for_err("Listening on " + address + "\n")) << agent.err();

  v1::GetAgentResponse reply;
  grpc::Status status = get_agent(
      grpc::CreateChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials()), &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply.id(), "radedevor");
  EXPECT_EQ(reply.name(), "RadeDevor");
  EXPECT_EQ(reply.version(), "0.2.0");

  ASSERT_TRUE(agent.wait_for_err("Request /tollvane.agent.v1.Agent/GetAgent from ")) << agent.err();
  std::vector<std::string> records = record_lines(agent.err());
  ASSERT_EQ(records.size(), 3u) << agent.err();
  EXPECT_THAT(records[0], ::testing::EndsWith("]: Tollvane RadeDevor Agent v0.2.0"));
  EXPECT_THAT(records[1], ::testing::EndsWith("]: Listening on " + address));
  EXPECT_THAT(records[2],
              HasSubstr("]: Request /tollvane.agent.v1.Agent/GetAgent from ipv4:127.0.0.1:"));
  for (const std::string& record : records) EXPECT_THAT(record, HasSubstr(" INFO app "));
}

TEST(ZonewardServe, WarnThresholdHidesInfoRecords) {
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}});
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  auto channel = connected_channel(port);
  ASSERT_TRUE(channel);
  v1::GetAgentResponse reply;
  ASSERT_TRUE(get_agent(channel, &reply).ok());
  EXPECT_THAT(record_lines(agent.err()), ::testing::IsEmpty()) << agent.err();
}

TEST(ZonewardServe, PortInUseEndsStartWithoutListeningRecord) {
  PortHolder holder;  // held, and not shared, while the agent starts
  Agent agent({}, {{"PORT", holder.port()}, {"LOGLEVEL", "INFO"}});
  EXPECT_EQ(agent.wait(), 1);
  std::string err = agent.err();
  EXPECT_THAT(err, HasSubstr("]: Tollvane RadeDevor Agent v0.2.0\n"));
  EXPECT_THAT(err, HasSubstr("zoneward: cannot listen on 0.0.0.0:" + holder.port()));
  EXPECT_THAT(err, Not(HasSubstr("Listening")));
}

// Whether `err` holds a line in the gRPC library's own layout, such as
// "E1214 22:33:19.123456 4242 chttp2_server.cc:1049] ...".
bool has_grpc_layout_line(const std::string& err) {
  // The layout's start: severity letter, month and day, a blank, hh:mm:ss.
  const std::string shape = "L0000 00:00:00.";
  for (std::size_t start = 0; start < err.size(); start = err.find('\n', start) + 1) {
    std::string_view line = std::string_view(err).substr(start, shape.size());
    bool matches = line.size() == shape.size();
    for (std::size_t i = 0; matches && i < shape.size(); ++i) {
      char c = line[i];
      matches = shape[i] == 'L'   ? std::string_view("DIWE").find(c) != std::string_view::npos
                : shape[i] == '0' ? c >= '0' && c <= '9'
                                  : c == shape[i];
    }
    if (matches) return true;
    if (err.find('\n', start) == std::string::npos) break;
  }
  return false;
}

TEST(ZonewardServe, GrpcLinesBecomeDebugRecords) {
  struct Case {
    const char* level;
    bool grpc_records;
  } cases[] = {{"INFO", false}, {"DEBUG", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // At its own DEBUG verbosity the library writes lines as it starts.
    Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", c.level}, {"GRPC_VERBOSITY", "DEBUG"}});
    ASSERT_TRUE(agent.wait_for_err("]: Listening on 0.0.0.0:")) << agent.err();
    std::string err = agent.err();
    EXPECT_FALSE(has_grpc_layout_line(err)) << err;
    bool grpc_record = false;
    for (const std::string& record : record_lines(err)) {
      grpc_record = grpc_record || record.find(" DEBUG grpc ") != std::string::npos;
    }
    EXPECT_EQ(grpc_record, c.grpc_records) << err;
  }
}

TEST(ZonewardServe, PortZeroRecordNamesThePortBound) {
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "INFO"}});
  const std::string prefix = "]: Listening on 0.0.0.0:";
  ASSERT_TRUE(agent.wait_for_err(prefix)) << agent.err();
  std::string err = agent.err();
  std::size_t start = err.find(prefix) + prefix.size();
  std::string port = err.substr(start, err.find('\n', start) - start);
  ASSERT_NE(port, "0");
  v1::GetAgentResponse reply;
  grpc::Status status = get_agent(
      grpc::CreateChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials()), &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
}

TEST(ZonewardServe, SecondAgentOnTheSamePortIsRefused) {
  Agent first({}, {{"PORT", "0"}, {"LOGLEVEL", "INFO"}});
  const std::string port = first.port();
  ASSERT_FALSE(port.empty()) << first.err();
  ASSERT_TRUE(first.wait_for_err("Listening on 0.0.0.0:" + port + "\n")) << first.err();
  Agent second({}, {{"PORT", port}, {"LOGLEVEL", "INFO"}});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_THAT(second.err(), HasSubstr("zoneward: cannot listen on 0.0.0.0:" + port));
  EXPECT_THAT(second.err(), Not(HasSubstr("Listening")));
}

// The registration tool's three files, issued by a CA of the test.
// Every DNS call of the running program reaches the command channel named in
// its header; the credential check reaches the one named in its request.
TEST(ZonewardServe, DnsServicesTalkToTheCommandChannel) {
  using vevez::List;
  using vevez::Table;
  testutil::CcServer dns_server;
  dns_server.on("version", testutil::reply_with(Table{{"version", "5.6.0.0"}}));
  dns_server.on("view.mget", testutil::sequence({Table{{"name", "default"}}}));
  dns_server.on("zone.mget",
                testutil::sequence({Table{
                    {"name", "zone.example"}, {"view", "default"}, {"zone-type", "master"}}}));
  dns_server.on("node.mget",
                testutil::sequence({Table{{"name", "@"},
                                          {"zone", "zone.example."},
                                          {"data", List{"@ 3600 IN NS ns1.zone.example."}}}}));
  dns_server.on("zone.update-data", testutil::reply_with(Table{}));

  Agent agent({}, {{"PORT", "0"}});
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  ASSERT_TRUE(agent.wait_for_err("Listening on ")) << agent.err();
  auto channel = grpc::CreateChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials());
  const std::string header = nlohmann::json({{"channel", dns_server.channel()}}).dump();
  auto context = [&](bool with_header) {
    auto c = std::make_unique<grpc::ClientContext>();
    c->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    if (with_header) c->AddMetadata("x-cl-credentials", header);
    return c;
  };

  namespace info = tollvane::agent::dns::internal::v1alpha1;
  info::GetVersionResponse version;
  grpc::Status status = info::Info::NewStub(channel)->GetVersion(context(true).get(), {}, &version);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(version.version(), "5.6.0.0");

  namespace credential = tollvane::agent::credential::v1alpha1;
  credential::ValidateCredentialsRequest check;
  (*check.mutable_credentials()->mutable_fields())["channel"].set_string_value(
      dns_server.channel());
  credential::ValidateCredentialsResponse checked;
  status = credential::Credentials::NewStub(channel)->ValidateCredentials(context(false).get(),
                                                                          check, &checked);
  EXPECT_TRUE(status.ok()) << status.error_message();

  namespace dns = tollvane::agent::dns::v1alpha1;
  auto zones_context = context(true);
  auto zones = dns::Zones::NewStub(channel)->ListZones(zones_context.get(), {});
  std::vector<dns::ListZonesResponse> listed;
  for (dns::ListZonesResponse message; zones->Read(&message);) listed.push_back(message);
  status = zones->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].zone().id(), "v1/default/zone.example.");

  auto records_context = context(true);
  dns::ListRecordSetsRequest list_sets;
  list_sets.set_zone_id("v1/default/zone.example.");
  auto sets = dns::Records::NewStub(channel)->ListRecordSets(records_context.get(), list_sets);
  std::vector<dns::ListRecordSetsResponse> streamed;
  for (dns::ListRecordSetsResponse message; sets->Read(&message);) streamed.push_back(message);
  status = sets->Finish();
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(streamed.size(), 1u);
  EXPECT_EQ(streamed[0].record_set().rtype(), "NS");
  ASSERT_EQ(streamed[0].record_set().data_size(), 1);
  EXPECT_THAT(streamed[0].record_set().data(0).fields(), ::testing::ElementsAre("ns1"));

  dns::CreateChangesRequest change_request;
  change_request.set_zone_id("v1/default/zone.example.");
  dns::CreateChangesResponse changed;
  status =
      dns::Changes::NewStub(channel)->CreateChanges(context(true).get(), change_request, &changed);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(changed.status(), dns::CreateChangesResponse::APPLIED);

  std::vector<std::string> types;
  for (const Table& message : dns_server.received()) {
    const Table* data = message.table("_data");
    if (data != nullptr && data->binary("type") != nullptr) types.push_back(*data->binary("type"));
  }
  EXPECT_THAT(types, ::testing::IsSupersetOf(
                         {"version", "view.mget", "zone.mget", "node.mget", "zone.update-data"}));
}

int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A DNS server that never answers the TCP connect: each call ends at its
// deadline and gives its worker back, so that more such calls than there
// are workers leave a call to a healthy server to be served.
TEST(ZonewardServe, UnansweredConnectEndsWithTheCallAndFreesTheWorker) {
  namespace info = tollvane::agent::dns::internal::v1alpha1;
  testutil::FullListener silent;
  ASSERT_TRUE(silent.full());
  testutil::CcServer healthy;
  healthy.on("version", testutil::reply_with(vevez::Table{{"version", "5.6.0.0"}}));
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}});
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  auto channel = connected_channel(port);
  ASSERT_TRUE(channel);
  auto get_version = [&](const std::string& where, std::chrono::milliseconds within) {
    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", nlohmann::json({{"channel", where}}).dump());
    context.set_deadline(std::chrono::system_clock::now() + within);
    info::GetVersionResponse version;
    return info::Info::NewStub(channel)->GetVersion(&context, {}, &version).error_code();
  };

  std::vector<std::thread> callers;
  for (int i = 0; i < WORKER_LIMIT + 2; ++i) {
    callers.emplace_back([&] {
      EXPECT_EQ(get_version(silent.where() + "#*", std::chrono::milliseconds(1000)),
                grpc::StatusCode::DEADLINE_EXCEEDED);
    });
  }
  for (std::thread& caller : callers) caller.join();
  // A worker still in the connect would hold this call past its deadline.
  EXPECT_EQ(get_version(healthy.channel(), std::chrono::milliseconds(3000)), grpc::StatusCode::OK)
      << agent.err();
}

// Under a small descriptor limit a flood of idle connections is shed as it
// comes in; a client already connected is served through it, and once it
// ends a new client is served at once.
TEST(ZonewardServe, DescriptorFloodIsShedAndServingResumes) {
  constexpr int kIdle = 400;
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}}, {},
              {"/usr/bin/prlimit", "--nofile=256:256", "--"});
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  auto kept = connected_channel(port);
  ASSERT_TRUE(kept);
  v1::GetAgentResponse reply;
  ASSERT_TRUE(get_agent(kept, &reply).ok()) << agent.err();

  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(testutil::connect_loopback(std::stoi(port)));
    ASSERT_GE(idle.back(), 0);
  }
  EXPECT_TRUE(get_agent(kept, &reply).ok());
  EXPECT_TRUE(agent.wait_for_err(" client connections (")) << agent.err();
  for (int fd : idle) ::close(fd);

  // Served once the agent has seen the flood's connections end; the call
  // waits out a connect that came too early.
  auto fresh = grpc::CreateChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials());
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  EXPECT_TRUE(v1::Agent::NewStub(fresh)->GetAgent(&context, {}, &reply).ok()) << agent.err();
}

// Under a small descriptor limit, whichever bound one address meets first
// with sessions it holds and never uses, a client from another address is
// served: it takes the place of the newest of them.
TEST(ZonewardServe, IdleSessionsOfOneAddressDoNotKeepAnotherOut) {
  constexpr int kHeld = 300;
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}}, {},
              {"/usr/bin/prlimit", "--nofile=256:256", "--"});
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  // The client preface and empty settings: a session past its handshake,
  // which the handshake time-out does not end.
  static constexpr char kPreface[] =
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00";
  std::vector<int> held;
  std::unique_ptr<void, std::function<void(void*)>> close_held(&held, [&](void*) {
    for (int fd : held) ::close(fd);
  });
  for (int i = 0; i < kHeld; ++i) {
    const int fd = testutil::connect_tcp({"127.0.0.1", std::stoi(port)}, {"127.0.0.2", 0});
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
    // A session the agent closed as it came in may refuse it.
    [[maybe_unused]] const ssize_t sent = ::send(fd, kPreface, sizeof kPreface - 1, MSG_NOSIGNAL);
  }
  ASSERT_TRUE(agent.wait_for_err(" client connections (")) << agent.err();

  grpc::ChannelArguments own_connection;
  own_connection.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + port, grpc::InsecureChannelCredentials(),
                                           own_connection);
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  v1::GetAgentResponse reply;
  const grpc::Status status = v1::Agent::NewStub(channel)->GetAgent(&context, {}, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message() << "\n" << agent.err();
}

// The limit the agent runs under, from /proc: "soft hard".
std::string open_files_limit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

TEST(ZonewardServe, SoftDescriptorLimitIsRaisedToTheHardOne) {
  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}}, {},
              {"/usr/bin/prlimit", "--nofile=256:1024", "--"});
  ASSERT_FALSE(agent.port().empty()) << agent.err();
  EXPECT_EQ(open_files_limit(agent.pid()), "1024 1024");
}

// A small descriptor limit still serves clients, each on a connection of
// its own; one too small to hold any ends start-up instead of listening for
// nobody.
TEST(ZonewardServe, SmallDescriptorLimitServesOrEndsStart) {
  {
    constexpr int kClients = 20;
    Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}}, {},
                {"/usr/bin/prlimit", "--nofile=128:128", "--"});
    const std::string port = agent.port();
    ASSERT_FALSE(port.empty()) << agent.err();
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < kClients; ++i) {
      channels.push_back(connected_channel(port));
      ASSERT_TRUE(channels.back()) << i << agent.err();
    }
    for (const auto& channel : channels) {
      v1::GetAgentResponse reply;
      EXPECT_TRUE(get_agent(channel, &reply).ok()) << agent.err();
    }
  }
  Agent agent({}, {{"PORT", "0"}}, {}, {"/usr/bin/prlimit", "--nofile=24:24", "--"});
  EXPECT_EQ(agent.wait(), 1);
  EXPECT_THAT(agent.err(), HasSubstr("zoneward: the descriptor limit of 24 leaves no room for "
                                     "client connections"));
  EXPECT_THAT(agent.err(), Not(HasSubstr("Listening")));
}

// A flood of calls that must wait for a worker costs the agent at most
// WAITING_LIMIT threads: calls within the limit wait and are served once the
// workers are free, calls past it are refused at once.
TEST(ZonewardServe, FloodOfWaitingCallsIsBoundedInThreads) {
  namespace info = tollvane::agent::dns::internal::v1alpha1;
  std::atomic<int> holding{0};
  std::atomic<bool> released{false};
  testutil::CcServer dns_server;
  dns_server.on("version", [&](testutil::CcPeer& peer, const vevez::Table& request) {
    ++holding;
    released.wait(false);
    peer.reply(request, vevez::Table{{"version", "5.6.0.0"}});
  });
  auto release = [&] {
    released = true;
    released.notify_all();
  };
  // Runs before the server's destructor, which waits for its handlers.
  std::unique_ptr<void, std::function<void(void*)>> release_at_end(&released,
                                                                   [&](void*) { release(); });

  Agent agent({}, {{"PORT", "0"}, {"LOGLEVEL", "WARN"}});
  const std::string port = agent.port();
  ASSERT_FALSE(port.empty()) << agent.err();
  auto channel = connected_channel(port);
  ASSERT_TRUE(channel);
  const int idle_threads = thread_count(agent.pid());

  constexpr int kFlood = 1000;
  struct Call {
    grpc::ClientContext context;
    grpc::Status status;
    bool ended = false;
    info::GetVersionResponse version;
    v1::GetAgentResponse agent;
    std::unique_ptr<grpc::ClientAsyncResponseReader<info::GetVersionResponse>> version_call;
    std::unique_ptr<grpc::ClientAsyncResponseReader<v1::GetAgentResponse>> agent_call;
  };
  // The first WORKER_LIMIT hold the workers in the command channel; the
  // flood of GetAgent calls comes after them.
  std::vector<Call> calls(WORKER_LIMIT + kFlood);
  grpc::CompletionQueue queue;
  auto info_stub = info::Info::NewStub(channel);
  // A connection takes at most MAX_STREAMS_PER_CONNECTION calls at once, so
  // the flood comes over connections enough to pass the agent's bound.
  std::vector<std::unique_ptr<v1::Agent::Stub>> agent_stubs;
  for (int i = 0; i < kFlood / static_cast<int>(MAX_STREAMS_PER_CONNECTION); ++i) {
    auto flood_channel = connected_channel(port);
    ASSERT_TRUE(flood_channel);
    agent_stubs.push_back(v1::Agent::NewStub(flood_channel));
  }
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(60);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Call& call = calls[i];
    call.context.set_deadline(deadline);
    void* tag = reinterpret_cast<void*>(i);
    if (i < WORKER_LIMIT) {
      call.context.AddMetadata("x-cl-credentials",
                               nlohmann::json({{"channel", dns_server.channel()}}).dump());
      call.version_call = info_stub->AsyncGetVersion(&call.context, {}, &queue);
      call.version_call->Finish(&call.version, &call.status, tag);
    } else {
      const std::size_t stub = (i - WORKER_LIMIT) / MAX_STREAMS_PER_CONNECTION;
      call.agent_call = agent_stubs[stub]->AsyncGetAgent(&call.context, {}, &queue);
      call.agent_call->Finish(&call.agent, &call.status, tag);
    }
    if (i + 1 == WORKER_LIMIT) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (holding < WORKER_LIMIT && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(holding.load(), WORKER_LIMIT);
    }
  }
  int ended = 0;
  // Collects endings until `count` calls have ended; false after 20 s.
  auto collect = [&](int count) {
    auto until = std::chrono::system_clock::now() + std::chrono::seconds(20);
    void* tag;
    bool ok;
    while (ended < count && queue.AsyncNext(&tag, &ok, until) == grpc::CompletionQueue::GOT_EVENT) {
      calls[reinterpret_cast<std::size_t>(tag)].ended = true;
      ++ended;
    }
    return ended >= count;
  };

  EXPECT_TRUE(collect(kFlood - WAITING_LIMIT)) << ended << " calls ended";
  // A running call holds its worker and the few threads of its
  // command-channel session; every other thread the flood may add is a
  // waiting call's.
  EXPECT_LE(thread_count(agent.pid()), idle_threads + WAITING_LIMIT + WORKER_LIMIT * 6);
  for (const Call& call : calls) {
    if (call.ended) {
      EXPECT_EQ(call.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }
  }
  EXPECT_FALSE(calls[0].ended);

  release();
  EXPECT_TRUE(collect(static_cast<int>(calls.size()))) << ended << " calls ended";
  std::map<std::pair<bool, grpc::StatusCode>, int> outcomes;  // (held, code)
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ++outcomes[{i < WORKER_LIMIT, calls[i].status.error_code()}];
  }
  using Outcome = std::pair<const std::pair<bool, grpc::StatusCode>, int>;
  EXPECT_THAT(outcomes,
              ::testing::UnorderedElementsAre(
                  Outcome{{true, grpc::StatusCode::OK}, WORKER_LIMIT},
                  Outcome{{false, grpc::StatusCode::OK}, WAITING_LIMIT},
                  Outcome{{false, grpc::StatusCode::RESOURCE_EXHAUSTED}, kFlood - WAITING_LIMIT}));
  queue.Shutdown();
  void* tag;
  bool ok;
  while (queue.Next(&tag, &ok)) {
  }
}

class MutualTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = testutil::make_ca("Management Client CA");
    agent_ = testutil::issue_cert(ca_, "agent", {"localhost", "127.0.0.1"});
    fs::create_directories(dir_.path() / "work");
    write_credentials();
  }

  void write_credentials() const {
    write(dir_.path() / "ssl" / "agent.key", agent_.key);
    write(dir_.path() / "ssl" / "agent.crt", agent_.cert);
    write(dir_.path() / "ssl" / "ca.pem", ca_.cert);
  }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  std::shared_ptr<grpc::Channel> client(const std::optional<testutil::Pem>& identity) const {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = ca_.cert;
    if (identity) {
      options.pem_private_key = identity->key;
      options.pem_cert_chain = identity->cert;
    }
    // An address, not a name: the certificate holds it as an IP SAN.
    return grpc::CreateChannel("127.0.0.1:" + port_, grpc::SslCredentials(options));
  }

  ScratchDir dir_;
  std::string port_;  // of the agent under test, once it listens
  testutil::Pem ca_;
  testutil::Pem agent_;
};

TEST_F(MutualTlsTest, OnlyClientsChainingToCaPemAreServed) {
  // The credential directory lies in the working directory's parent.
  Agent agent({}, {{"PORT", "0"}}, dir_.path() / "work");
  port_ = agent.port();
  ASSERT_TRUE(agent.wait_for_err("Listening securely on 0.0.0.0:" + port_ + "\n")) << agent.err();

  testutil::Pem other_ca = testutil::make_ca("Someone Else");
  struct Case {
    const char* name;
    std::optional<testutil::Pem> identity;
    bool served;
  } cases[] = {
      {"trusted client", testutil::issue_cert(ca_, "client", {"client.example"}), true},
      {"client of another CA", testutil::issue_cert(other_ca, "client", {"client.example"}), false},
      {"client without certificate", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::GetAgentResponse reply;
    grpc::Status status = get_agent(client(c.identity), &reply);
    EXPECT_EQ(status.ok(), c.served) << status.error_message();
    EXPECT_EQ(reply.version(), c.served ? "0.2.0" : "");
  }
  EXPECT_EQ(record_lines(agent.err()).size(), 3u) << "start, listening, one request";
}

TEST_F(MutualTlsTest, UnusableCredentialFilesEndStart) {
  testutil::Pem stranger = testutil::issue_cert(ca_, "stranger", {"localhost"});
  struct Case {
    const char* file;
    std::string content;
    const char* fault;
  } cases[] = {
      {"agent.key", "not a key\n", "agent.key holds no private key"},
      {"agent.key", stranger.key, "agent.key is not the key of the certificate in agent.crt"},
      {"agent.crt", "not a certificate\n", "agent.crt holds no certificate TLS can use"},
      {"agent.crt", "", "agent.crt holds no certificate TLS can use"},
      {"ca.pem", "not a certificate\n", "ca.pem holds no certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    write_credentials();
    write(dir_.path() / "ssl" / c.file, c.content);
    Agent agent({}, {{"PORT", "0"}}, dir_.path() / "work");
    EXPECT_EQ(agent.wait(), 1);
    EXPECT_THAT(agent.err(), HasSubstr(" are ones TLS cannot use: " + std::string(c.fault) + "\n"));
    EXPECT_THAT(agent.err(), Not(HasSubstr("Listening")));
  }
}

}  // namespace
}  // namespace radedevor
