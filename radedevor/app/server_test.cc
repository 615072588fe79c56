// The agent's server in this process, fed by its own listener: how it
// sheds connections past its limits and ends a connection that floods it
// with calls it cancels at once.
#include "radedevor/app/server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "testing/loopback.h"
#include "testing/rapid_reset.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace radedevor {
namespace {

namespace v1 = tollvane::agent::v1;
using std::chrono::seconds;

std::unique_ptr<AgentServer> start_on_any_port(ListenerLimits limits = {}) {
  ::setenv("PORT", "0", 1);
  auto server = start_grpc_server(limits);
  ::unsetenv("PORT");
  return server;
}

std::shared_ptr<grpc::Channel> channel_to(const AgentServer& server) {
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(server.port()),
                             grpc::InsecureChannelCredentials());
}

grpc::StatusCode get_agent(const std::shared_ptr<grpc::Channel>& channel, seconds within) {
  auto stub = v1::Agent::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + within);
  v1::GetAgentResponse reply;
  return stub->GetAgent(&context, v1::GetAgentRequest(), &reply).error_code();
}

TEST(AgentServer, ConnectionsPastTheLimitAreShedAndServingResumes) {
  constexpr std::size_t kLimit = 8;
  constexpr int kIdle = 40;
  auto server = start_on_any_port({.max_connections = kLimit});
  auto kept = channel_to(*server);
  ASSERT_EQ(get_agent(kept, seconds(10)), grpc::StatusCode::OK);

  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(testutil::connect_loopback(server->port()));
    EXPECT_GE(idle.back(), 0);
  }
  int shed = 0;
  for (int fd : idle) shed += testutil::closed_within(fd) ? 1 : 0;
  // The kept channel holds one of the connections.
  EXPECT_EQ(shed, kIdle - static_cast<int>(kLimit - 1));
  EXPECT_EQ(get_agent(kept, seconds(10)), grpc::StatusCode::OK);

  for (int fd : idle) ::close(fd);
  auto fresh = channel_to(*server);
  EXPECT_EQ(get_agent(fresh, seconds(5)), grpc::StatusCode::OK);
}

// The flood stalls the library's call threads; the guard sees the stall from
// the listener's thread and ends the flooding connection, after which the
// agent serves others again. How much memory and how many of the others'
// calls the flood costs until then is measured by bench/abuse.sh.
TEST(AgentServer, RapidResetFloodLosesItsConnection) {
  auto server = start_on_any_port();
  auto other = channel_to(*server);
  ASSERT_EQ(get_agent(other, seconds(10)), grpc::StatusCode::OK);

  testutil::RapidResetResult flood =
      testutil::rapid_reset(server->port(), "/tollvane.agent.v1.Agent/GetAgent", seconds(20));

  EXPECT_TRUE(flood.closed_by_server) << flood.streams << " streams";
  EXPECT_EQ(server->flood_guard().connections_ended(), 1);
  // What the flood left queued is cancelled and drains; calls meanwhile may
  // find every thread taken.
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  grpc::StatusCode last;
  while ((last = get_agent(other, seconds(2))) != grpc::StatusCode::OK &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(last, grpc::StatusCode::OK);
}

}  // namespace
}  // namespace radedevor
