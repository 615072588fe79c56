/*
 * Tests Listener against a fake acceptor that records each handed descriptor under a mutex, with
 * loopback clients connecting to a system-picked port. Accepting happens on the listener's thread,
 * so results are polled with eventually. The cases are: shedding past max_connections and taking
 * connections again once one ends, shedding when the spare descriptors leave no room, shutting one
 * connection down by peer name, ticking while idle, and the start failure when a port is taken.
 */
#include "radedevor/app/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/loopback.h"

namespace radedevor {
namespace {

using Parameters = grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters;

// Stands in for gRPC: keeps every connection handed to it, and ends one as
// gRPC does, shut down and then closed.
class KeepingAcceptor : public grpc::experimental::ExternalConnectionAcceptor {
 public:
  explicit KeepingAcceptor(std::vector<int>& kept, std::mutex& mu) : kept_(kept), mu_(mu) {}
  void HandleNewConnection(Parameters* p) override {
    std::lock_guard lock(mu_);
    kept_.push_back(p->fd);
  }

 private:
  std::vector<int>& kept_;
  std::mutex& mu_;
};

class ListenerTest : public ::testing::Test {
 protected:
  ~ListenerTest() override {
    // Resetting first joins the accepting thread, so no descriptor is pushed into kept_ while it
    // is being closed.
    listener_.reset();
    for (int fd : kept_) ::close(fd);
    for (int fd : clients_) ::close(fd);
  }

  void start(ListenerLimits limits) {
    listener_ = std::make_unique<Listener>(0, limits);
    // The tick runs on the listener's thread, hence the atomic counter.
    listener_->start(std::make_unique<KeepingAcceptor>(kept_, mu_), [this] { ++ticks_; });
  }

  int connect_client() {
    const int fd = testutil::connect_loopback(listener_->port());
    EXPECT_GE(fd, 0);
    clients_.push_back(fd);
    return fd;
  }

  // The peer name of a client's connection, as gRPC gives it.
  static std::string peer_of(int client) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&address), &size);
    // The client's local address is the peer the listener sees, written as peer_name writes it.
    return "ipv4:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

  std::size_t kept_count() {
    std::lock_guard lock(mu_);
    return kept_.size();
  }

  // Waits up to two seconds for `done`.
  template <typename Done>
  static bool eventually(Done done) {
    // 200 tries of 10 ms; done is checked once more after the loop so a last-moment success
    // counts.
    for (int i = 0; i < 200 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::mutex mu_;
  std::vector<int> kept_;
  std::vector<int> clients_;
  std::atomic<int> ticks_{0};
  std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, ShedsPastTheLimitAndTakesAgainOnceOneEnds) {
  start({.max_connections = 3});
  std::vector<int> first;
  for (int i = 0; i < 3; ++i) first.push_back(connect_client());
  // The limit must be full before the fourth client connects, or that client could be kept.
  ASSERT_TRUE(eventually([&] { return kept_count() == 3; }));
  int shed = connect_client();
  EXPECT_TRUE(testutil::closed_within(shed));
  EXPECT_EQ(kept_count(), 3u);

  // gRPC ends one of the three.
  {
    std::lock_guard lock(mu_);
    ::shutdown(kept_[0], SHUT_RDWR);
    ::close(kept_[0]);
    kept_.erase(kept_.begin());
  }
  // Waits for the listener to reap the ended connection; a client connecting earlier would still
  // find three open and be shed.
  ASSERT_TRUE(eventually([&] { return listener_->connections().size() == 2; }));
  connect_client();
  EXPECT_TRUE(eventually([&] { return kept_count() == 3; }));
}

TEST_F(ListenerTest, NoConnectionWithinTheSpareDescriptors) {
  // A limit at the process's own leaves no descriptor for connections.
  start({.spare_descriptors = 1 << 30});
  // With a soft limit of 1024, the ceiling is 1024 − 1073741824, below every descriptor number, so
  // each accepted connection is closed.
  EXPECT_TRUE(testutil::closed_within(connect_client()));
  EXPECT_EQ(kept_count(), 0u);
}

TEST_F(ListenerTest, ConnectionIsShutDownByItsPeerName) {
  start({});
  int client = connect_client();
  int other = connect_client();
  ASSERT_TRUE(eventually([&] { return kept_count() == 2; }));
  // From a thread of its own, as gRPC's call threads would.
  std::thread([&] { EXPECT_TRUE(listener_->connections().shut_down(peer_of(client))); }).join();
  EXPECT_TRUE(testutil::closed_within(client));
  // A zero from poll after 100 ms means the other connection got neither data nor a hang-up.
  pollfd readable{other, POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 100), 0);
}

TEST_F(ListenerTest, TicksWhileNothingHappens) {
  start({});
  // At one tick per LISTENER_TICK, three ticks need about 300 ms, well within the two seconds.
  EXPECT_TRUE(eventually([&] { return ticks_ >= 3; }));
}

TEST(ListenerStart, PortInUseIsAStartFailure) {
  // Without SO_REUSEPORT, binding the second listener to this port must fail.
  Listener first(0);
  try {
    Listener second(first.port());
    FAIL() << "a second listener bound the same port";
  } catch (const std::exception& e) {
    // rfind from position 0 is 0 only when the message begins with the expected prefix.
    EXPECT_EQ(
        std::string(e.what()).rfind("cannot listen on " + any_ipv4_address(first.port()) + ": ", 0),
        0u)
        << e.what();
  }
}

}  // namespace
}  // namespace radedevor
