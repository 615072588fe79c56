#include "radedevor/transport/listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/logging/log.h"
#include "radedevor/transport/unique_fd.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

using Parameters = grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters;
using testutil::closed_within;
using testutil::connect_tcp;
using testutil::eventually;

// Stands in for gRPC: keeps every connection handed to it. With `fail_first`
// it throws on the first, as a failing library call would, after closing it.
class KeepingAcceptor : public grpc::experimental::ExternalConnectionAcceptor {
 public:
  KeepingAcceptor(std::vector<int>& kept, std::mutex& mu, bool fail_first)
      : kept_(kept), mu_(mu), fail_next_(fail_first) {}
  void HandleNewConnection(Parameters* p) override {
    if (std::exchange(fail_next_, false)) {
      ::close(p->fd);
      throw std::runtime_error("the stand-in's own failure");
    }
    std::lock_guard lock(mu_);
    kept_.push_back(p->fd);
  }

 private:
  std::vector<int>& kept_;
  std::mutex& mu_;
  bool fail_next_;
};

// The process's soft limit on descriptors set to `soft` for the object's
// life.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// Every descriptor the limit allows taken, for the object's life.
class NoDescriptorFree {
 public:
  NoDescriptorFree() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.emplace_back(fd);
  }

 private:
  std::vector<UniqueFd> taken_;
};

// Whether descriptor number `fd` is open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Takes the free descriptor numbers below the first `run` free in a row,
// so that the next ones opened are numbered one after another; returns
// the first of the run, and what it took in `taken`.
int free_run(int run, std::vector<UniqueFd>& taken) {
  for (;;) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    bool free = fd.valid();
    for (int next = fd.get() + 1; free && next <= fd.get() + run; ++next) free = !is_open(next);
    if (free || !fd.valid()) return fd.get();
    taken.push_back(std::move(fd));
  }
}

class ListenerTest : public ::testing::Test {
 protected:
  ~ListenerTest() override {
    listener_.reset();
    for (int fd : kept_) ::close(fd);
    for (int fd : clients_) ::close(fd);
  }

  void start(ListenerLimits limits, bool fail_first = false) {
    listener_ = std::make_unique<Listener>(0, limits);
    start_made(fail_first);
  }

  // Starts `listener_`, made by the test.
  void start_made(bool fail_first = false) {
    listener_->start(
        std::make_unique<KeepingAcceptor>(kept_, mu_, fail_first),
        [this](Listener::Clock::time_point, const auto&, const auto&) {
          ++ticks_;
          if (tick_fails_) throw std::runtime_error("the tick's own failure");
          return hold_back_.load();
        },
        [this](const std::string& message) {
          std::lock_guard lock(mu_);
          fatal_ = message;
        });
  }

  // A socket bound to `source`, to connect later: its descriptor is taken
  // now, not when it connects.
  int unconnected_client(const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &address.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << source;
    clients_.push_back(fd);
    return fd;
  }

  // Connects `client` to the listener; it takes no descriptor.
  bool connect_made(int client) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener_->port()));
    return ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // A client of the listener from `source`, to `destination`.
  int connect_client(const std::string& source = "127.0.0.1",
                     const std::string& destination = "127.0.0.1") {
    const int fd = connect_tcp({destination, listener_->port()}, {source, 0});
    EXPECT_GE(fd, 0) << source << " -> " << destination;
    clients_.push_back(fd);
    return fd;
  }

  std::size_t kept_count() {
    std::lock_guard lock(mu_);
    return kept_.size();
  }

  // gRPC ends the oldest connection it holds.
  void end_oldest() {
    std::lock_guard lock(mu_);
    ::shutdown(kept_[0], SHUT_RDWR);
    ::close(kept_[0]);
    kept_.erase(kept_.begin());
  }

  std::string fatal() {
    std::lock_guard lock(mu_);
    return fatal_;
  }

  std::mutex mu_;
  std::vector<int> kept_;
  std::vector<int> clients_;
  std::atomic<int> ticks_{0};
  std::atomic<bool> tick_fails_{false};
  std::atomic<bool> hold_back_{false};
  std::string fatal_;
  std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, ShedsPastTheLimitAndTakesAgainOnceOneEnds) {
  start({.max_connections = 3});
  for (int i = 0; i < 3; ++i) connect_client();
  ASSERT_TRUE(eventually([&] { return kept_count() == 3; }));
  EXPECT_TRUE(closed_within(connect_client(), std::chrono::seconds(10)));
  EXPECT_EQ(kept_count(), 3u);

  end_oldest();
  ASSERT_TRUE(eventually([&] { return listener_->connections().size() == 2; }));
  connect_client();
  EXPECT_TRUE(eventually([&] { return kept_count() == 3; }));
}

TEST_F(ListenerTest, AtTheLimitTheAddressHoldingTheMostMakesRoomForAnother) {
  start({.max_connections = 3});
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(connect_client("127.0.0.2"));
  ASSERT_TRUE(eventually([&] { return kept_count() == 3; }));

  // Another address is taken, and the newest of the three goes.
  const int other = connect_client("127.0.0.1");
  ASSERT_TRUE(eventually([&] { return kept_count() == 4; }));
  EXPECT_TRUE(closed_within(held[2], std::chrono::seconds(10)));
  EXPECT_FALSE(closed_within(held[0], std::chrono::milliseconds(0)));
  EXPECT_FALSE(closed_within(other, std::chrono::milliseconds(0)));
  EXPECT_EQ(listener_->connections().count_from("127.0.0.2"), 2u);

  // Now neither address holds more than the other would after a swap: a
  // newcomer from either is shed.
  EXPECT_TRUE(closed_within(connect_client("127.0.0.2"), std::chrono::seconds(10)));
  EXPECT_TRUE(closed_within(connect_client("127.0.0.1"), std::chrono::seconds(10)));
  EXPECT_EQ(listener_->connections().size(), 3u);
}

TEST_F(ListenerTest, ConnectionsSharingARemoteAddressAndPortAreTwo) {
  start({.max_connections = 2});
  // One client address and port, to two local addresses of this host.
  const int first = connect_client("127.0.0.3", "127.0.0.1");
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(::getsockname(first, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const int second =
      connect_tcp({"127.0.0.2", listener_->port()}, {"127.0.0.3", ntohs(bound.sin_port)});
  ASSERT_GE(second, 0);
  clients_.push_back(second);
  ASSERT_TRUE(eventually([&] { return kept_count() == 2; }));
  EXPECT_EQ(listener_->connections().size(), 2u);
  // Both count toward the limit.
  EXPECT_TRUE(closed_within(connect_client("127.0.0.3"), std::chrono::seconds(10)));
  // And each is guarded alone.
  const std::vector<Connections::Id> ids = listener_->connections().ids();
  ASSERT_EQ(ids.size(), 2u);
  for (Connections::Id id : ids) EXPECT_TRUE(listener_->connections().shut_down(id));
  EXPECT_TRUE(closed_within(first, std::chrono::seconds(10)));
  EXPECT_TRUE(closed_within(second, std::chrono::seconds(10)));
}

// Connections that fit below the ceiling of DescriptorCeilingTest.
constexpr int kFit = 3;

// The descriptor ceiling set the parameter's count of numbers above the
// next one free, from where the listener's connections, and nothing else,
// take them, two each.
class DescriptorCeilingTest : public ListenerTest, public ::testing::WithParamInterface<int> {};

TEST_P(DescriptorCeilingTest, AtTheCeilingTheAddressHoldingTheMostMakesRoomForAnother) {
  constexpr int kSpare = 64;
  configure_logging(spdlog::level::warn);
  testutil::StderrCapture captured;
  // The connection limit stays out of reach: the ceiling is met first.
  listener_ = std::make_unique<Listener>(
      0, ListenerLimits{.max_connections = 100, .spare_descriptors = kSpare});
  std::vector<int> held;
  for (int i = 0; i <= kFit; ++i) held.push_back(unconnected_client("127.0.0.2"));
  const int newcomer = unconnected_client("127.0.0.1");
  std::vector<UniqueFd> taken;
  const int next = free_run(2 * kFit + 2, taken);
  const int ceiling = next + GetParam();
  ScopedDescriptorLimit limit(static_cast<rlim_t>(ceiling + kSpare));
  ASSERT_TRUE(limit.set());
  start_made();

  // Connections fit while both their descriptors are below the ceiling.
  for (int i = 0; i < kFit; ++i) {
    ASSERT_TRUE(connect_made(held[i]));
    ASSERT_TRUE(eventually([&] { return kept_count() == static_cast<std::size_t>(i) + 1; }));
  }
  ASSERT_TRUE(connect_made(held[kFit]));
  EXPECT_TRUE(closed_within(held[kFit], std::chrono::seconds(10)));
  EXPECT_EQ(kept_count(), static_cast<std::size_t>(kFit));

  // Another address is taken, and the newest of the first goes.
  ASSERT_TRUE(connect_made(newcomer));
  EXPECT_TRUE(eventually([&] { return kept_count() == kFit + 1; }));
  EXPECT_TRUE(closed_within(held[kFit - 1], std::chrono::seconds(10)));
  EXPECT_FALSE(closed_within(newcomer, std::chrono::milliseconds(0)));
  EXPECT_EQ(listener_->connections().count_from("127.0.0.2"), static_cast<std::size_t>(kFit - 1));

  const std::string bound = "within " + std::to_string(kSpare) + " descriptors of the limit of " +
                            std::to_string(ceiling + kSpare);
  const std::string shed = "1 coming in " + bound + " from the address that held the most";
  const std::string made_room =
      "1 of the address that held the most, " + bound + ", to make room for another address";
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = captured.text();
        return text.find(shed) != std::string::npos && text.find(made_room) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << captured.text();
}

// Two numbers a connection: kFit connections fit either way.
INSTANTIATE_TEST_SUITE_P(EvenAndOdd, DescriptorCeilingTest,
                         ::testing::Values(2 * kFit, 2 * kFit + 1));

TEST_F(ListenerTest, ARefusedSourceIsClosedAsItComesIn) {
  listener_ = std::make_unique<Listener>(0);
  listener_->refused_sources().refuse("127.0.0.2", Listener::Clock::now());
  listener_->start(
      std::make_unique<KeepingAcceptor>(kept_, mu_, false),
      [](auto, const auto&, const auto&) { return false; }, [](const std::string&) {});
  EXPECT_TRUE(closed_within(connect_client("127.0.0.2"), std::chrono::seconds(10)));
  connect_client("127.0.0.1");
  EXPECT_TRUE(eventually([&] { return kept_count() == 1; }));
}

TEST_F(ListenerTest, WhileTheTickHoldsBackNewcomersOnlySourcesHoldingNoneAreClosed) {
  start({});
  connect_client("127.0.0.1");
  ASSERT_TRUE(eventually([&] { return kept_count() == 1; }));
  hold_back_ = true;
  // Once a tick has run since, the hold is in force.
  const int ticked = ticks_;
  ASSERT_TRUE(eventually([&] { return ticks_ > ticked + 1; }));
  EXPECT_TRUE(closed_within(connect_client("127.0.0.2"), std::chrono::seconds(10)));
  connect_client("127.0.0.1");
  EXPECT_TRUE(eventually([&] { return kept_count() == 2; }));

  hold_back_ = false;
  const int held = ticks_;
  ASSERT_TRUE(eventually([&] { return ticks_ > held + 1; }));
  connect_client("127.0.0.2");
  EXPECT_TRUE(eventually([&] { return kept_count() == 3; }));
}

TEST_F(ListenerTest, AConnectionThatEndedByItselfReachesTheTick) {
  std::atomic<int> ended{0};
  listener_ = std::make_unique<Listener>(0);
  listener_->start(
      std::make_unique<KeepingAcceptor>(kept_, mu_, false),
      [&](auto, const auto&, const std::vector<Connections::Ended>& now_ended) {
        ended += static_cast<int>(now_ended.size());
        return false;
      },
      [](const std::string&) {});
  connect_client("127.0.0.2");
  ASSERT_TRUE(eventually([&] { return kept_count() == 1; }));
  // gRPC ends it, as it does one whose peer is done.
  end_oldest();
  EXPECT_TRUE(eventually([&] { return ended == 1; }));
}

// Whether this host can reach ::1.
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST_F(ListenerTest, ServesIpv6AndIpv4Clients) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
  start({});
  connect_client("::1", "::1");
  connect_client("127.0.0.1", "127.0.0.1");
  ASSERT_TRUE(eventually([&] { return kept_count() == 2; }));
  EXPECT_EQ(listener_->connections().count_from("::/64"), 1u);
  EXPECT_EQ(listener_->connections().count_from("127.0.0.1"), 1u);
}

TEST_F(ListenerTest, WithNoDescriptorFreeAQueuedConnectionIsClosedNotLeftWaiting) {
  ScopedDescriptorLimit limit(256);
  ASSERT_TRUE(limit.set());
  start({.spare_descriptors = 1});
  // The client's socket is made first: its connect needs no descriptor.
  const int client = unconnected_client("127.0.0.1");
  bool connected = false;
  bool closed = false;
  {
    NoDescriptorFree none;
    connected = connect_made(client);
    closed = connected && closed_within(client, std::chrono::seconds(10));
  }
  ASSERT_TRUE(connected);
  EXPECT_TRUE(closed);
  EXPECT_EQ(kept_count(), 0u);
  // Descriptors free again, connections are taken again.
  connect_client();
  EXPECT_TRUE(eventually([&] { return kept_count() == 1; }));
}

TEST_F(ListenerTest, WithNoDescriptorFreeAQueueOfConnectionsIsShedAtOnce) {
  // Each closed in the descriptor the spare frees, and the spare back
  // before the next: a queue left to drain one per rest would hold its
  // clients for seconds.
  constexpr int kQueued = 100;
  ScopedDescriptorLimit limit(256);
  ASSERT_TRUE(limit.set());
  start({.spare_descriptors = 1});
  std::vector<int> clients;
  for (int i = 0; i < kQueued; ++i) clients.push_back(unconnected_client("127.0.0.1"));
  int connected = 0;
  int closed = 0;
  {
    NoDescriptorFree none;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int fd : clients) connected += connect_made(fd);
    for (int fd : clients) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      closed += closed_within(fd, std::max(left, std::chrono::milliseconds(0)));
    }
  }
  EXPECT_EQ(connected, kQueued);
  EXPECT_EQ(closed, kQueued);
  EXPECT_EQ(kept_count(), 0u);
  connect_client();
  EXPECT_TRUE(eventually([&] { return kept_count() == 1; }));
}

// The connections shed in `log`, as its warnings count them.
int shed_in(const std::string& log) {
  int total = 0;
  const std::string marker = "Closed ";
  for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    total += std::atoi(log.c_str() + at + marker.size());
  }
  return total;
}

TEST_F(ListenerTest, ShedConnectionsAreCountedAndTheBoundNamed) {
  configure_logging(spdlog::level::warn);
  testutil::StderrCapture captured;
  start({.max_connections = 1});
  connect_client();
  ASSERT_TRUE(eventually([&] { return kept_count() == 1; }));
  std::vector<int> shed;
  for (int i = 0; i < 5; ++i) shed.push_back(connect_client());
  for (int fd : shed) EXPECT_TRUE(closed_within(fd, std::chrono::seconds(10)));
  // Once the burst is over (or, where a busy machine split it, once the log
  // interval let the rest out) the warnings count all five, and no more.
  EXPECT_TRUE(eventually([&] { return shed_in(captured.text()) >= 5; }, std::chrono::seconds(30)))
      << captured.text();
  EXPECT_EQ(shed_in(captured.text()), 5) << captured.text();
  EXPECT_THAT(captured.text(), ::testing::HasSubstr("coming in at the limit of 1 connections from "
                                                    "the address that held the most"));
}

TEST_F(ListenerTest, AFailureOnTheListenersThreadIsLoggedAndAcceptingGoesOn) {
  configure_logging(spdlog::level::warn);
  testutil::StderrCapture captured;
  start({}, /*fail_first=*/true);
  EXPECT_TRUE(closed_within(connect_client(), std::chrono::seconds(10))) << captured.text();
  connect_client();
  EXPECT_TRUE(eventually([&] { return kept_count() == 1; }));
  EXPECT_THAT(captured.text(), ::testing::HasSubstr("the stand-in's own failure"));
  EXPECT_EQ(fatal(), "");
}

TEST_F(ListenerTest, ATickThatAlwaysFailsNeitherStopsAcceptingNorFloodsTheLog) {
  configure_logging(spdlog::level::warn);
  testutil::StderrCapture captured;
  const auto began = std::chrono::steady_clock::now();
  tick_fails_ = true;
  start({});
  ASSERT_TRUE(eventually([&] { return ticks_ >= 5; }));
  for (int i = 0; i < 3; ++i) connect_client();
  EXPECT_TRUE(eventually([&] { return kept_count() == 3; })) << captured.text();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  int records = 0;
  const std::string text = captured.text();
  for (auto at = text.find("the tick's own failure"); at != std::string::npos;
       at = text.find("the tick's own failure", at + 1)) {
    ++records;
  }
  EXPECT_GE(records, 1) << text;
  EXPECT_LE(records, 1 + seconds.count() / 10) << text;
  EXPECT_EQ(fatal(), "");
}

// The listening socket of this process bound to `port`, found among its
// descriptors.
int listening_socket_at(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  int found = -1;
  while (dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0 &&
        ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port) == port) {
      found = fd;
    }
  }
  ::closedir(fds);
  return found;
}

TEST_F(ListenerTest, ASocketThatStopsListeningEndsTheAgentRatherThanServeNobody) {
  start({});
  const int listening = listening_socket_at(listener_->port());
  ASSERT_GE(listening, 0);
  ASSERT_EQ(::shutdown(listening, SHUT_RD), 0);
  EXPECT_TRUE(eventually([&] { return !fatal().empty(); }));
  EXPECT_THAT(fatal(), ::testing::StartsWith("cannot accept connections: "));
}

TEST(ListenerStart, NoRoomForAConnectionIsAStartFailure) {
  Listener listener(0, {.spare_descriptors = 1 << 30});
  try {
    listener.start(
        nullptr, [](auto, const auto&, const auto&) { return false; }, [](const std::string&) {});
    FAIL() << "the listener started with no room for a connection";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("leaves no room for client connections"));
  }
}

TEST(ListenerStart, RoomIsCountedFromTheDescriptorsOpenHolesAndAll) {
  // A hole low in the numbers: the lowest free number is far below the
  // count of descriptors open, and would leave room that is not there.
  constexpr int kSpare = 16;
  const struct {
    int above_open;  // the ceiling, over the descriptors open
    bool starts;
  } cases[] = {{1, false}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.above_open);
    Listener listener(0, {.spare_descriptors = kSpare});
    std::vector<UniqueFd> held;
    for (int i = 0; i < 64; ++i) held.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    held.front().reset();
    rlimit current{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
    int open = 0;
    for (rlim_t fd = 0; fd < current.rlim_cur && fd < (1 << 20); ++fd) {
      open += is_open(static_cast<int>(fd));
    }
    ScopedDescriptorLimit limit(static_cast<rlim_t>(open + c.above_open + kSpare));
    ASSERT_TRUE(limit.set());
    try {
      listener.start(
          nullptr, [](auto, const auto&, const auto&) { return false; }, [](const std::string&) {});
      EXPECT_TRUE(c.starts) << "started with " << open << " descriptors open";
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.starts) << e.what();
      EXPECT_THAT(e.what(),
                  ::testing::HasSubstr(": " + std::to_string(open) + " descriptors are open and " +
                                       std::to_string(kSpare) + " are kept"));
    }
  }
}

TEST(ListenerStart, TheSpareDescriptorsScaleWithTheLimit) {
  const struct {
    int limit;
    int spare;
  } cases[] = {{64, 16}, {128, 16}, {160, 20}, {256, 32}, {1024, 128}, {1 << 20, 128}};
  for (const auto& c : cases) EXPECT_EQ(spare_descriptors_for(c.limit), c.spare) << c.limit;
}

TEST_F(ListenerTest, TicksWhileNothingHappens) {
  start({});
  EXPECT_TRUE(eventually([&] { return ticks_ >= 3; }));
}

TEST(ListenerStart, PortInUseIsAStartFailure) {
  Listener first(0);
  try {
    Listener second(first.port());
    FAIL() << "a second listener bound the same port";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(),
                ::testing::StartsWith("cannot listen on " + any_address(first.port()) + ": "));
  }
}

}  // namespace
}  // namespace radedevor
