#include "radedevor/app/call_probe.h"

#include <chrono>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

namespace radedevor {
namespace {

constexpr char kProbeMethod[] = "/zoneward.internal.FloodGuard/Probe";

class InProcessProbe : public CallProbe {
 public:
  explicit InProcessProbe(grpc::Server& server)
      : stub_(server.InProcessChannel(grpc::ChannelArguments())) {}

  // Cancels the call out and waits for its end: the queue may not be
  // destroyed while it holds one.
  ~InProcessProbe() override {
    if (call_) call_->context.TryCancel();
    queue_.Shutdown();
    void* tag;
    bool ok;
    while (queue_.Next(&tag, &ok)) {
    }
  }

  void send() override {
    call_ = std::make_unique<Call>();
    grpc::Slice empty("");
    call_->reader =
        stub_.PrepareUnaryCall(&call_->context, kProbeMethod, grpc::ByteBuffer(&empty, 1), &queue_);
    call_->reader->StartCall();
    call_->reader->Finish(&call_->reply, &call_->status, call_.get());
  }

  bool answered() override {
    void* tag;
    bool ok;
    if (call_ && queue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now()) ==
                     grpc::CompletionQueue::GOT_EVENT) {
      call_.reset();
    }
    return !call_;
  }

 private:
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
    grpc::Status status;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
  };

  grpc::CompletionQueue queue_;
  grpc::GenericStub stub_;
  std::unique_ptr<Call> call_;  // the call out, if any
};

}  // namespace

std::unique_ptr<CallProbe> in_process_probe(grpc::Server& server) {
  return std::make_unique<InProcessProbe>(server);
}

}  // namespace radedevor
