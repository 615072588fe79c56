// The agent's server in this process, fed by its own listener: how it
// sheds connections past its limits and ends a flood of calls opened and
// cancelled at once, charged to the address it comes from.
#include "radedevor/app/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "radedevor/transport/channelz.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/rapid_reset.h"
#include "testing/stderr_capture.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace radedevor {
namespace {

namespace v1 = tollvane::agent::v1;
using std::chrono::seconds;
using testing::HasSubstr;
using testing::Not;
using testutil::eventually;

std::unique_ptr<AgentServer> start_on_any_port(ListenerLimits limits = {}) {
  ::setenv("PORT", "0", 1);
  auto server = start_grpc_server(limits);
  ::unsetenv("PORT");
  return server;
}

std::shared_ptr<grpc::Channel> channel_to(const AgentServer& server) {
  // Channels to one target share their connections unless told not to.
  grpc::ChannelArguments own_connection;
  own_connection.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server.port()),
                                   grpc::InsecureChannelCredentials(), own_connection);
}

grpc::StatusCode get_agent(const std::shared_ptr<grpc::Channel>& channel, seconds within) {
  auto stub = v1::Agent::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + within);
  v1::GetAgentResponse reply;
  return stub->GetAgent(&context, v1::GetAgentRequest(), &reply).error_code();
}

// Whether a new client is served within `within`, trying again after each
// failure: what a flood left queued drains first.
bool served_again_within(const AgentServer& server, seconds within) {
  return eventually(
      [&] { return get_agent(channel_to(server), seconds(2)) == grpc::StatusCode::OK; }, within);
}

TEST(AgentServer, ConnectionsPastTheLimitAreShedAndServingResumes) {
  constexpr std::size_t kLimit = 8;
  constexpr int kIdle = 40;
  auto server = start_on_any_port({.max_connections = kLimit});
  auto kept = channel_to(*server);
  ASSERT_EQ(get_agent(kept, seconds(10)), grpc::StatusCode::OK);

  // Each opens HTTP/2 and then idles, so that only the limit closes one.
  std::vector<int> idle;
  std::vector<bool> closed(kIdle, false);
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(testutil::connect_loopback(server->port()));
    ASSERT_GE(idle.back(), 0);
    const std::string preface = testutil::h2::client_preface();
    ASSERT_EQ(::send(idle.back(), preface.data(), preface.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(preface.size()));
  }
  // The kept channel holds one of the connections.
  const int expected_shed = kIdle - static_cast<int>(kLimit - 1);
  EXPECT_TRUE(eventually([&] {
    for (int i = 0; i < kIdle; ++i) {
      closed[i] = closed[i] || testutil::closed_within(idle[i], std::chrono::milliseconds(0));
    }
    return std::count(closed.begin(), closed.end(), true) >= expected_shed;
  }));
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), expected_shed);
  EXPECT_EQ(server->listener().connections().size(), kLimit);
  EXPECT_EQ(get_agent(kept, seconds(10)), grpc::StatusCode::OK);

  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(served_again_within(*server, seconds(30)));
}

TEST(AgentServer, ConnectionsThatNeverFinishTheirHandshakeAreClosedAtTheirBound) {
  auto server = start_on_any_port();
  const auto opened = std::chrono::steady_clock::now();
  const int silent = testutil::connect_loopback(server->port());
  ASSERT_GE(silent, 0);
  // Not before the bound; after it, within what a loaded machine may add.
  EXPECT_FALSE(testutil::closed_within(silent, HANDSHAKE_TIMEOUT - seconds(1)));
  EXPECT_TRUE(testutil::closed_within(silent, seconds(8)));
  EXPECT_LE(std::chrono::steady_clock::now() - opened, seconds(15));
  ::close(silent);
}

TEST(AgentServer, TheLibrarysCountsOfAConnectionAreFoundByItsEnds) {
  auto server = start_on_any_port();
  auto channel = channel_to(*server);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(get_agent(channel, seconds(10)), grpc::StatusCode::OK);
  ChannelzSockets sockets(server->port());
  std::optional<StreamCounts> counts;
  ASSERT_TRUE(eventually([&] {
    sockets.refresh();
    const std::vector<Connections::Id> ids = server->listener().connections().ids();
    if (ids.size() != 1) return false;
    counts = sockets.counts(server->listener().connections().find(ids[0])->endpoints);
    return counts && counts->succeeded == 5;
  }));
  EXPECT_EQ(counts->started, 5u);
  EXPECT_EQ(counts->messages, 5u);
  EXPECT_EQ(counts->unreleased(), 0u);
  EXPECT_EQ(counts->without_request(), 0u);
  // Another server's port keeps none of them.
  ChannelzSockets elsewhere(server->port() + 1);
  elsewhere.refresh();
  EXPECT_FALSE(elsewhere.counts(
      server->listener().connections().find(server->listener().connections().ids()[0])->endpoints));
}

// Honest clients from 127.0.0.1 while a flood comes from 127.0.0.2: small
// calls, and calls of 256 KiB that the agent refuses at once, which send
// far more bytes than the flood. They count what the agent ended.
class HonestClients {
 public:
  explicit HonestClients(int port) : port_(port) {
    for (std::size_t request : {std::size_t{0}, std::size_t{256 * 1024}}) {
      threads_.emplace_back([this, request] { run(request); });
    }
  }
  ~HonestClients() { stop(); }

  void stop() {
    stop_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  int calls() const { return calls_; }
  // Calls that ended UNAVAILABLE: their connection was closed under them.
  int cut() const { return cut_; }

 private:
  void run(std::size_t request) {
    grpc::ChannelArguments own_connection;
    own_connection.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                             grpc::InsecureChannelCredentials(), own_connection);
    grpc::GenericStub stub(channel);
    const std::string bytes(request, 'x');
    while (!stop_) {
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + seconds(5));
      grpc::Slice slice(bytes);
      grpc::ByteBuffer reply;
      grpc::CompletionQueue queue;
      auto call = stub.PrepareUnaryCall(&context, "/tollvane.agent.v1.Agent/GetAgent",
                                        grpc::ByteBuffer(&slice, 1), &queue);
      call->StartCall();
      grpc::Status status;
      call->Finish(&reply, &status, nullptr);
      void* tag;
      bool ok;
      queue.Next(&tag, &ok);
      ++calls_;
      if (status.error_code() == grpc::StatusCode::UNAVAILABLE) ++cut_;
    }
  }

  const int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> cut_{0};
  std::vector<std::thread> threads_;
};

// Each case floods from 127.0.0.2, reconnecting whenever it is cut, while
// honest clients from 127.0.0.1 call throughout. The guard ends the
// flooding connections, which reset their streams, and refuses their
// address; the honest clients are never cut. How much memory and how many
// of the others' calls the flood costs is measured by bench/abuse.sh.
TEST(AgentServer, RapidResetFloodIsCutAndHonestClientsAreNot) {
  struct Case {
    const char* name;
    int connections;
    int streams_per_10ms;
  } cases[] = {
      {"one connection as fast as it can", 1, 0},
      {"spread over 25 connections, each slow on its own", 25, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::StderrCapture log;
    auto server = start_on_any_port();
    ASSERT_EQ(get_agent(channel_to(*server), seconds(10)), grpc::StatusCode::OK);
    HonestClients honest(server->port());

    testutil::RapidResetResult flood =
        testutil::rapid_reset({.port = server->port(),
                               .length = seconds(10),
                               .source = "127.0.0.2",
                               .connections = c.connections,
                               .streams_per_10ms = c.streams_per_10ms,
                               .reconnect = true});
    honest.stop();

    EXPECT_TRUE(flood.closed_by_server) << flood.streams << " streams";
    EXPECT_GE(server->flood_guard().connections_cut(), 1);
    // Its reconnects found the address refused.
    EXPECT_GT(flood.refused, 0u) << flood.connects << " connects";
    EXPECT_GT(honest.calls(), 0);
    EXPECT_EQ(honest.cut(), 0) << honest.calls() << " honest calls";
    EXPECT_THAT(log.text(), Not(HasSubstr("connection of 127.0.0.1")));
    EXPECT_TRUE(served_again_within(*server, seconds(60)));
  }
}

}  // namespace
}  // namespace radedevor
