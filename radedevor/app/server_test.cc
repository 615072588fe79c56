// The agent's server in this process, fed by its own listener: how it
// sheds connections past its limits and ends a flood of calls opened and
// cancelled at once, charged to the address it comes from.
#include "radedevor/app/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/rapid_reset.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace radedevor {
namespace {

namespace v1 = tollvane::agent::v1;
using std::chrono::seconds;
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

TEST(AgentServer, ConnectionsThatNeverFinishTheirHandshakeAreClosed) {
  auto server = start_on_any_port();
  const int silent = testutil::connect_loopback(server->port());
  ASSERT_GE(silent, 0);
  // The handshake's own bound, with room for a loaded machine.
  EXPECT_TRUE(testutil::closed_within(silent, HANDSHAKE_TIMEOUT + seconds(20)));
  ::close(silent);
}

// Each case floods from 127.0.0.2 while a client from 127.0.0.1 watches.
// The flood stalls the library's call threads; the guard sees the stall
// from the listener's thread, ends every connection of the flooding address
// and refuses its new ones, after which the agent serves others again. How
// much memory and how many of the others' calls the flood costs until then
// is measured by bench/abuse.sh.
TEST(AgentServer, RapidResetFloodIsChargedToItsAddress) {
  struct Case {
    const char* name;
    int connections;
    int streams_per_10ms;
  } cases[] = {
      {"one connection as fast as it can, reconnecting", 1, 0},
      {"spread over 25 connections, each slow on its own, reconnecting", 25, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_on_any_port();
    ASSERT_EQ(get_agent(channel_to(*server), seconds(10)), grpc::StatusCode::OK);

    testutil::RapidResetResult flood =
        testutil::rapid_reset({.port = server->port(),
                               .length = seconds(10),
                               .source = "127.0.0.2",
                               .connections = c.connections,
                               .streams_per_10ms = c.streams_per_10ms,
                               .reconnect = true});

    EXPECT_TRUE(flood.closed_by_server) << flood.streams << " streams";
    // The cut is counted after the peer may see it.
    EXPECT_TRUE(eventually([&] { return server->flood_guard().sources_cut() >= 1; }));
    // Its reconnects found the address refused.
    EXPECT_GT(flood.refused, 0u) << flood.connects << " connects";
    // What the flood left queued drains first; on a loaded machine under
    // the sanitizers that was seen to take over 40 s.
    EXPECT_TRUE(served_again_within(*server, seconds(90)));
  }
}

}  // namespace
}  // namespace radedevor
