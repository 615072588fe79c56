// The legitimate clients whose service the abuse measurements watch.
#ifndef BENCH_ABUSE_CLIENTS_H_
#define BENCH_ABUSE_CLIENTS_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

namespace abuse {

// One GetAgent on a new connection of its own to `target` ("host:port").
grpc::StatusCode get_agent_once(const std::string& target,
                                std::shared_ptr<grpc::ChannelCredentials> credentials,
                                std::chrono::milliseconds deadline);

// The same in plain text to 127.0.0.1:`port` from the local address
// `source`; UNAVAILABLE when the connection fails.
grpc::StatusCode get_agent_from(const std::string& source, int port,
                                std::chrono::milliseconds deadline);

// Calls GetAgent once a second (2 s deadline), each time on a new
// connection from 127.0.0.1, or in plain text from `source` when given, on
// a thread of its own until stopped.
class Prober {
 public:
  Prober(int port, std::shared_ptr<grpc::ChannelCredentials> credentials,
         const std::string& source = "");
  ~Prober() { stop(); }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // Ends the calls after the one under way.
  void stop();
  // "first OK at 1.0 s, 28 of 30 OK", times from the start.
  std::string summary() const;

 private:
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::atomic<int> asked_{0}, answered_{0};
  std::atomic<long long> first_ok_ms_{-1};
  std::thread thread_;
};

// A legitimate client from 127.0.0.3 that sends unary calls with a
// 256 KiB request one after another on one plain-text connection, and
// opens a new one when a call fails UNAVAILABLE (its connection was cut).
class Uploader {
 public:
  explicit Uploader(int port);
  ~Uploader() { stop(); }
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  void stop();
  // "412 calls completed (0 UNAVAILABLE, 3 other failures)".
  std::string summary() const;

 private:
  void run(int port);

  std::atomic<bool> stop_{false};
  std::atomic<int> ok_{0}, unavailable_{0}, failed_{0};
  std::thread thread_;
};

}  // namespace abuse

#endif  // BENCH_ABUSE_CLIENTS_H_
