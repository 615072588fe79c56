#include "radedevor/app/flood_guard.h"

#include "radedevor/logging/log.h"

namespace radedevor {
namespace {

// A method no service has: the library answers it UNIMPLEMENTED on a call
// thread of its own, without any of the agent's handlers or limits, so the
// answer is late only when the library takes no calls.
constexpr char kProbeMethod[] = "/zoneward.internal.FloodGuard/Probe";

// How long after one probe's answer the next probe goes out.
constexpr std::chrono::milliseconds kProbeInterval(100);

}  // namespace

FloodGuard::FloodGuard(grpc::Server& server, Connections& connections)
    : connections_(connections), stub_(server.InProcessChannel(grpc::ChannelArguments())) {}

FloodGuard::~FloodGuard() {
  if (probe_) probe_->context.TryCancel();
  queue_.Shutdown();
  void* tag;
  bool ok;
  while (queue_.Next(&tag, &ok)) {
  }
}

void FloodGuard::tick() {
  collect();
  const auto now = Clock::now();
  if (!probe_) {
    if (now < next_probe_) return;
    // A flood comes over a connection: while none receives anything, the
    // probe, which costs a few thread hand-offs, is not sent.
    const std::uint64_t received = connections_.total_bytes_received();
    if (received == last_received_) {
      next_probe_ = now + kProbeInterval;
      return;
    }
    last_received_ = received;
    probe_ = std::make_unique<Probe>();
    probe_->sent = now;
    grpc::Slice empty("");
    probe_->call = stub_.PrepareUnaryCall(&probe_->context, kProbeMethod,
                                          grpc::ByteBuffer(&empty, 1), &queue_);
    probe_->call->StartCall();
    probe_->call->Finish(&probe_->reply, &probe_->status, probe_.get());
    return;
  }
  if (now - probe_->sent < STALL_TIME) return;
  if (!sample_) {
    sample_ = connections_.bytes_received();
    sampled_ = now;
  } else if (now - sampled_ >= SAMPLE_TIME) {
    end_busiest();
    sample_.reset();
  }
}

void FloodGuard::collect() {
  void* tag;
  bool ok;
  while (queue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now()) ==
         grpc::CompletionQueue::GOT_EVENT) {
    probe_.reset();
    sample_.reset();
    next_probe_ = Clock::now() + kProbeInterval;
  }
}

void FloodGuard::end_busiest() {
  std::string busiest;
  std::uint64_t most = 0;
  for (const auto& [peer, received] : connections_.bytes_received()) {
    auto before = sample_->find(peer);
    if (before != sample_->end() && received - before->second > most) {
      busiest = peer;
      most = received - before->second;
    }
  }
  if (most < FLOOD_BYTES || !connections_.shut_down(busiest)) return;
  ended_.fetch_add(1, std::memory_order_relaxed);
  get_logger("app")->warn(
      "Closed the connection of {}: the agent had taken no call for {} ms while it sent {} bytes "
      "in {} ms",
      busiest,
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - probe_->sent).count(),
      most, std::chrono::duration_cast<std::chrono::milliseconds>(SAMPLE_TIME).count());
}

}  // namespace radedevor
