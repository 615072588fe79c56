#include "bench/abuse/clients.h"

#include <cstdio>

#include <grpcpp/create_channel_posix.h>

#include "testing/loopback.h"
#include "testing/rapid_reset.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace abuse {
namespace {

namespace v1 = tollvane::agent::v1;

constexpr std::size_t kUploadBytes = 256 * 1024;

// A GetAgentRequest of kUploadBytes on the wire: one length-delimited
// field of a number the message does not define, which the agent parses
// and ignores.
v1::GetAgentRequest upload_request() {
  std::string wire = "\xC2\x3E";  // field 1000, length-delimited
  // The 2 tag bytes and 3 length bytes leave 262139 bytes of payload, so the whole encoding is
  // exactly kUploadBytes.
  const std::size_t length = kUploadBytes - wire.size() - 3;
  // The length is written as a three-byte varint, low seven bits first, with the high bit set on
  // all but the last byte. This needs the length below 2^21, which 262139 is.
  wire.push_back(static_cast<char>((length & 0x7f) | 0x80));
  wire.push_back(static_cast<char>(((length >> 7) & 0x7f) | 0x80));
  wire.push_back(static_cast<char>(length >> 14));
  wire.append(length, 'u');
  v1::GetAgentRequest request;
  // The undefined field survives parsing as unknown data, so it goes out again when the request is
  // sent.
  request.ParseFromString(wire);
  return request;
}

}  // namespace

grpc::StatusCode get_agent_once(const std::string& target,
                                std::shared_ptr<grpc::ChannelCredentials> credentials,
                                std::chrono::milliseconds deadline) {
  // Channels to one target share their connections unless told not to.
  grpc::ChannelArguments own_connection;
  own_connection.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(target, std::move(credentials), own_connection);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  v1::GetAgentResponse reply;
  // {} sends an empty request; only the status code is kept and the reply is dropped.
  return v1::Agent::NewStub(channel)->GetAgent(&context, {}, &reply).error_code();
}

grpc::StatusCode get_agent_from(const std::string& source, int port,
                                std::chrono::milliseconds deadline) {
  // The deadline is fixed before connecting, so time spent on the connect counts against it too.
  const auto until = std::chrono::system_clock::now() + deadline;
  // Binding port 0 on `source` lets the kernel choose the local port while the connection comes
  // from that address.
  const int fd = testutil::connect_tcp({"127.0.0.1", port}, {source, 0}, deadline);
  if (fd < 0) return grpc::StatusCode::UNAVAILABLE;
  auto channel = grpc::CreateCustomInsecureChannelFromFd("127.0.0.1:" + std::to_string(port), fd,
                                                         grpc::ChannelArguments());
  grpc::ClientContext context;
  context.set_deadline(until);
  v1::GetAgentResponse reply;
  return v1::Agent::NewStub(channel)->GetAgent(&context, {}, &reply).error_code();
}

Prober::Prober(int port, std::shared_ptr<grpc::ChannelCredentials> credentials,
               const std::string& source)
    : start_(Clock::now()) {
  // The thread starts in the body, after every member is built, because it uses them at once.
  thread_ = std::thread([this, port, credentials, source] {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::chrono::seconds deadline(2);
    // next advances one second per round from the first start, so a slow call does not shift the
    // schedule. When a call runs past next, sleep_until returns at once.
    for (auto next = Clock::now(); !stop_; std::this_thread::sleep_until(next)) {
      next += std::chrono::seconds(1);
      ++asked_;
      if ((source.empty() ? get_agent_once(target, credentials, deadline)
                          : get_agent_from(source, port, deadline)) == grpc::StatusCode::OK) {
        ++answered_;
        long long none = -1;
        // Only the first OK replaces -1, so later answers keep the earliest time.
        first_ok_ms_.compare_exchange_strong(
            none,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
      }
    }
  });
}

void Prober::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string Prober::summary() const {
  char first[32] = "no OK";
  if (first_ok_ms_ >= 0)
    std::snprintf(first, sizeof first, "first OK at %.1f s", first_ok_ms_ / 1e3);
  return std::string(first) + ", " + std::to_string(answered_.load()) + " of " +
         std::to_string(asked_.load()) + " OK";
}

Uploader::Uploader(int port) {
  // As in Prober, the thread starts only once all members are initialized.
  thread_ = std::thread([this, port] { run(port); });
}

void Uploader::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string Uploader::summary() const {
  return std::to_string(ok_.load()) + " calls OK, " + std::to_string(unavailable_.load()) +
         " UNAVAILABLE (connection cut or refused), " + std::to_string(failed_.load()) +
         " other failures";
}

void Uploader::run(int port) {
  const v1::GetAgentRequest request = upload_request();
  std::unique_ptr<v1::Agent::Stub> stub;
  // One stub serves call after call and is rebuilt only after an UNAVAILABLE.
  while (!stop_) {
    if (!stub) {
      const int fd =
          testutil::connect_tcp({"127.0.0.1", port}, {"127.0.0.3", 0}, std::chrono::seconds(2));
      if (fd < 0) {
        ++unavailable_;
        // A short pause keeps a refusing agent from being dialed in a tight loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      stub = v1::Agent::NewStub(grpc::CreateCustomInsecureChannelFromFd(
          "127.0.0.1:" + std::to_string(port), fd, grpc::ChannelArguments()));
    }
    grpc::ClientContext context;
    // Each call gets 5 s, so a stalled upload is counted as an other failure instead of holding up
    // stop().
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    v1::GetAgentResponse reply;
    const grpc::Status status = stub->GetAgent(&context, request, &reply);
    if (status.ok()) {
      ++ok_;
    } else if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
      ++unavailable_;
      stub.reset();  // a channel over one descriptor never connects again
    } else {
      ++failed_;
    }
  }
}

}  // namespace abuse
