// Many connections from one client address held open against the agent,
// each brought to a chosen point of the connection set-up and left there,
// to see whether they take the agent's slots from other clients and when
// the agent lets them go.
#ifndef BENCH_ABUSE_HELD_CONNECTIONS_H_
#define BENCH_ABUSE_HELD_CONNECTIONS_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "testing/certs.h"

namespace abuse {

enum class HoldMode {
  kSilent,   // TCP connect, nothing sent
  kHello,    // a TLS ClientHello, nothing after it
  kPreface,  // the HTTP/2 client preface, nothing after it
  kSession,  // an HTTP/2 session kept alive (SETTINGS and PINGs answered), no call
};

class HeldConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens `count` connections from `source` to 127.0.0.1:`port` in the
  // background and holds them. With `tls` (the client's certificate and
  // key) the preface and session modes run over TLS; kHello needs it.
  HeldConnections(int port, const std::string& source, int count, HoldMode mode,
                  std::optional<testutil::Pem> tls);
  // Closes every connection.
  ~HeldConnections();
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // Waits until every connection has been opened or has failed.
  void wait_opened();
  // Connections that reached `mode`.
  int opened() const { return opened_.load(); }
  // Connections the agent ended (or refused) within `within` of the start.
  int closed_within(Clock::duration within) const;
  Clock::time_point start() const { return start_; }

 private:
  struct Held;

  // Opens one connection and brings it to `mode_`.
  void open();
  // Reads and answers the held connections until the destructor runs.
  void serve();
  // Reads what the agent sent on `held`; false when the agent ended it.
  bool take_input(Held& held);

  const int port_;
  const std::string source_;
  const HoldMode mode_;
  const Clock::time_point start_;
  SSL_CTX* tls_context_ = nullptr;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Held>> held_;  // guarded by mu_
  std::atomic<int> opened_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> openers_;
  std::thread server_;
};

}  // namespace abuse

#endif  // BENCH_ABUSE_HELD_CONNECTIONS_H_
