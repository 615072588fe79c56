#include "radedevor/app/call_probe.h"

#include <atomic>
#include <memory>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

namespace radedevor {
namespace {

constexpr char kProbeMethod[] = "/zoneward.internal.FloodGuard/Probe";

// The answer comes through the library's own callback threads. A completion
// queue would be no good here: waiting on one, even for no time, lends the
// library the waiting thread to read its connections with, and a flood then
// keeps the listener's thread inside it.
class InProcessProbe : public CallProbe {
 public:
  explicit InProcessProbe(grpc::Server& server)
      : stub_(server.InProcessChannel(grpc::ChannelArguments())) {}

  // A call still out is cancelled; its end only marks the call, which it
  // owns a share of, so nothing waits for it.
  ~InProcessProbe() override {
    if (call_ && !call_->answered.load(std::memory_order_acquire)) call_->context.TryCancel();
  }

  void send() override {
    auto call = std::make_shared<Call>();
    grpc::Slice empty("");
    call->request = grpc::ByteBuffer(&empty, 1);
    stub_.UnaryCall(
        &call->context, kProbeMethod, grpc::StubOptions(), &call->request, &call->reply,
        [call](grpc::Status) { call->answered.store(true, std::memory_order_release); });
    call_ = std::move(call);
  }

  bool answered() override { return !call_ || call_->answered.load(std::memory_order_acquire); }

 private:
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer reply;
    std::atomic<bool> answered{false};
  };

  grpc::GenericStub stub_;
  std::shared_ptr<Call> call_;  // the call sent last
};

}  // namespace

std::unique_ptr<CallProbe> in_process_probe(grpc::Server& server) {
  return std::make_unique<InProcessProbe>(server);
}

}  // namespace radedevor
