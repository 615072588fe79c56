#include "radedevor/transport/call_probe.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

namespace radedevor {
namespace {

// The answer is taken by a thread of the probe's own, which waits on the
// completion queue. The caller never waits on it, even for no time: waiting
// lends the thread to the library to read connections with, and a flood
// then keeps it there. (The callback form of the call needs no queue, but the
// library this agent links was seen to free its callback queue twice.)
class InProcessProbe : public CallProbe {
 public:
  InProcessProbe(grpc::Server& server, std::string method)
      : method_(std::move(method)),
        stub_(server.InProcessChannel(grpc::ChannelArguments())),
        answers_([this] {
          ::pthread_setname_np(::pthread_self(), "flood-probe");
          void* tag;
          bool ok;
          while (queue_.Next(&tag, &ok)) answered_.store(true, std::memory_order_release);
        }) {}

  // Cancels a call still out; the queue then delivers its end, and the
  // thread ends with the queue.
  ~InProcessProbe() override {
    if (call_) call_->context.TryCancel();
    queue_.Shutdown();
    answers_.join();
  }

  void send() override {
    answered_.store(false, std::memory_order_relaxed);
    call_ = std::make_unique<Call>();
    grpc::Slice empty("");
    call_->reader =
        stub_.PrepareUnaryCall(&call_->context, method_, grpc::ByteBuffer(&empty, 1), &queue_);
    call_->reader->StartCall();
    call_->reader->Finish(&call_->reply, &call_->status, call_.get());
  }

  bool answered() override { return !call_ || answered_.load(std::memory_order_acquire); }

 private:
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
    grpc::Status status;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
  };

  const std::string method_;
  grpc::CompletionQueue queue_;
  grpc::GenericStub stub_;
  std::unique_ptr<Call> call_;  // the call sent last; kept until its end is taken
  std::atomic<bool> answered_{false};
  std::thread answers_;
};

}  // namespace

std::unique_ptr<CallProbe> in_process_probe(grpc::Server& server, std::string method) {
  return std::make_unique<InProcessProbe>(server, std::move(method));
}

}  // namespace radedevor
