#include "radedevor/transport/call_probe.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace radedevor {
namespace {

namespace v1 = tollvane::agent::v1;

// A service whose one method holds each call until the test lets it go, as
// a library that takes no calls holds the probe.
class HeldService : public v1::Agent::Service {
 public:
  grpc::Status GetAgent(grpc::ServerContext*, const v1::GetAgentRequest*,
                        v1::GetAgentResponse*) override {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_ >= entered_; });
    return grpc::Status::OK;
  }

  // Waits until `calls` calls have come in, for at most a minute.
  bool entered(int calls) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return entered_ >= calls; });
  }
  void release_one() {
    std::lock_guard lock(mu_);
    ++released_;
    changed_.notify_all();
  }
  // Lets every call go, those to come included, so the server can shut down.
  void release_all() {
    std::lock_guard lock(mu_);
    released_ = 1 << 30;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  int released_ = 0;
};

// A server of the held service, whose calls are all let go at the end.
class CallProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    service_.release_all();
    if (server_) server_->Shutdown();
  }

  HeldService service_;
  std::unique_ptr<grpc::Server> server_;
};

TEST_F(CallProbeTest, EachProbeIsAnsweredOnlyOnceTheServerTakesIt) {
  std::unique_ptr<CallProbe> probe =
      in_process_probe(*server_, "/tollvane.agent.v1.Agent/GetAgent");
  EXPECT_TRUE(probe->answered()) << "none sent yet";
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    probe->send();
    ASSERT_TRUE(service_.entered(call));
    // Held in the handler, the call cannot have been answered.
    EXPECT_FALSE(probe->answered());
    service_.release_one();
    EXPECT_TRUE(testutil::eventually([&] { return probe->answered(); }));
  }
}

TEST_F(CallProbeTest, ByDefaultTheLibraryAnswersWithoutAnyService) {
  std::unique_ptr<CallProbe> probe = in_process_probe(*server_);
  probe->send();
  EXPECT_TRUE(testutil::eventually([&] { return probe->answered(); }));
}

}  // namespace
}  // namespace radedevor
