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

TEST(CallProbe, EachProbeIsAnsweredOnlyOnceTheServerTakesIt) {
  HeldService service;
  grpc::ServerBuilder builder;
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  {
    std::unique_ptr<CallProbe> probe =
        in_process_probe(*server, "/tollvane.agent.v1.Agent/GetAgent");
    EXPECT_TRUE(probe->answered()) << "none sent yet";
    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(call);
      probe->send();
      if (!service.entered(call)) {
        ADD_FAILURE() << "the probe never reached the service";
        break;
      }
      // Held in the handler, the call cannot have been answered.
      EXPECT_FALSE(probe->answered());
      service.release_one();
      EXPECT_TRUE(testutil::eventually([&] { return probe->answered(); }));
    }
  }
  service.release_all();
  server->Shutdown();
}

TEST(CallProbe, ByDefaultTheLibraryAnswersWithoutAnyService) {
  HeldService service;
  grpc::ServerBuilder builder;
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  {
    std::unique_ptr<CallProbe> probe = in_process_probe(*server);
    probe->send();
    EXPECT_TRUE(testutil::eventually([&] { return probe->answered(); }));
  }
  server->Shutdown();
}

}  // namespace
}  // namespace radedevor
