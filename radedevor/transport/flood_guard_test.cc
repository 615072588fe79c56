#include "radedevor/transport/flood_guard.h"

#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/logging/log.h"
#include "radedevor/transport/endpoints.h"
#include "radedevor/transport/listener.h"
#include "testing/loopback.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

using Clock = FloodGuard::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HasSubstr;

constexpr Clock::duration kNever = Clock::duration::max();
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// A connection's counts by the time since the test began; nullopt while the
// library keeps none for it.
using Script = std::function<std::optional<StreamCounts>(double elapsed_seconds)>;

// A client that makes `per_second` calls, each with its request, all ended
// by the agent, with `open` of them held open at any time.
Script caller(double per_second, std::uint64_t open = 0) {
  return [=](double t) -> std::optional<StreamCounts> {
    const auto calls = static_cast<std::uint64_t>(per_second * t) + open;
    return StreamCounts{calls, calls - open, 0, calls};
  };
}

// A flood: `per_second` streams, each reset before its request, held by the
// library until `released_per_second` of them are released.
Script resetter(double per_second, double released_per_second = 0) {
  return [=](double t) -> std::optional<StreamCounts> {
    const auto started = static_cast<std::uint64_t>(per_second * t);
    const auto released = std::min(started, static_cast<std::uint64_t>(released_per_second * t));
    return StreamCounts{started, 0, released, 0};
  };
}

// Fixed counts.
Script fixed(StreamCounts counts) {
  return [=](double) -> std::optional<StreamCounts> { return counts; };
}

class ScriptedCounter : public StreamCounter {
 public:
  ScriptedCounter(const std::map<std::string, Script>& scripts, const Clock::time_point& now)
      : scripts_(scripts), now_(now) {}
  void refresh() override {}
  std::optional<StreamCounts> counts(const std::string& endpoints) override {
    auto it = scripts_.find(endpoints);
    if (it == scripts_.end()) return std::nullopt;
    return it->second(std::chrono::duration<double>(now_ - kStart).count());
  }

 private:
  const std::map<std::string, Script>& scripts_;
  const Clock::time_point& now_;
};

// Answers each probe `answer_after` after it went out.
class ScriptedProbe : public CallProbe {
 public:
  ScriptedProbe(const Clock::duration& answer_after, int& sends, const Clock::time_point& now)
      : answer_after_(answer_after), sends_(sends), now_(now) {}
  void send() override {
    ++sends_;
    sent_ = now_;
  }
  bool answered() override { return now_ - sent_ >= answer_after_; }

 private:
  const Clock::duration& answer_after_;
  int& sends_;
  const Clock::time_point& now_;
  Clock::time_point sent_{};
};

// A guard over real TCP connections whose counts are scripted, on a clock
// that moves a listener's tick at a time, as the agent runs it.
class Harness {
 public:
  Harness()
      : guard_(connections_, refused_, std::make_unique<ScriptedProbe>(answer_after_, sends_, now_),
               std::make_unique<ScriptedCounter>(scripts_, now_)) {
    configure_logging(spdlog::level::info);
  }

  // Adds a connection from `source` counted by `script`; returns its index.
  int connect(const std::string& source, Script script) {
    pairs_.push_back(std::make_unique<testutil::TcpPair>());
    const int fd = pairs_.back()->server;
    std::optional<std::string> endpoints = endpoints_of(fd);
    EXPECT_TRUE(endpoints.has_value());
    scripts_[endpoints.value_or("")] = std::move(script);
    std::optional<Connections::Id> id = connections_.add(fd, source, INT_MAX);
    EXPECT_TRUE(id.has_value());
    ids_.push_back(id.value_or(0));
    return static_cast<int>(ids_.size()) - 1;
  }

  // Ticks every LISTENER_TICK for `length`, each connection in `busy`
  // (all when unset) having received data.
  void run(Clock::duration length, std::optional<std::vector<int>> busy = std::nullopt) {
    const Clock::time_point end = now_ + length;
    while (now_ + LISTENER_TICK <= end) {
      now_ += LISTENER_TICK;
      std::vector<Connections::Id> traffic;
      if (busy) {
        for (int i : *busy) traffic.push_back(ids_[i]);
      } else {
        traffic = ids_;
      }
      // As the listener does before each tick.
      connections_.handle_events();
      holding_back_ = guard_.tick(now_, traffic, connections_.take_ended());
    }
  }

  bool cut(int i) const { return !connections_.find(ids_[i]).has_value(); }
  // What the guard's last tick said of newcomers.
  bool holding_back() const { return holding_back_; }
  // Ends connection `i` as the library does, which shuts it down first.
  void library_ends(int i) { ASSERT_EQ(::shutdown(pairs_[i]->server, SHUT_RDWR), 0); }
  // Whether the agent's end of connection `i` was shut down.
  bool peer_sees_end(int i) const {
    return testutil::closed_within(pairs_[i]->client, seconds(10));
  }

  void answer_probes_after(Clock::duration after) { answer_after_ = after; }
  int probes_sent() const { return sends_; }
  FloodGuard& guard() { return guard_; }
  RefusedSources& refused() { return refused_; }
  Clock::time_point now() const { return now_; }
  std::string log() const { return capture_.text(); }

 private:
  Clock::time_point now_ = kStart;
  bool holding_back_ = false;
  Clock::duration answer_after_ = Clock::duration::zero();
  int sends_ = 0;
  testutil::StderrCapture capture_;
  std::map<std::string, Script> scripts_;
  std::vector<std::unique_ptr<testutil::TcpPair>> pairs_;
  std::vector<Connections::Id> ids_;
  Connections connections_;
  RefusedSources refused_;
  FloodGuard guard_;
};

TEST(FloodGuard, AResettingConnectionIsCutAndItsSourceRefusedWhileAFastCallerIsNot) {
  Harness h;
  const int flood = h.connect("192.0.2.1", resetter(2000));
  const int honest = h.connect("198.51.100.1", caller(5000, MAX_STREAMS_PER_CONNECTION));
  h.run(milliseconds(300));
  EXPECT_TRUE(h.cut(flood));
  EXPECT_TRUE(h.peer_sees_end(flood));
  EXPECT_TRUE(h.refused().refused("192.0.2.1", h.now()));
  EXPECT_THAT(h.log(), HasSubstr("Closed a connection of 192.0.2.1 and refused it for 10 s"));
  EXPECT_THAT(h.log(), HasSubstr("of its streams ended without their request"));

  h.run(seconds(60));
  EXPECT_FALSE(h.cut(honest));
  EXPECT_FALSE(h.refused().refused("198.51.100.1", h.now()));
  EXPECT_EQ(h.guard().connections_cut(), 1);
}

// What an honest client may look like to the library, on a loaded agent;
// none of it is cut in ten minutes.
TEST(FloodGuard, HonestClientsAreNeverCut) {
  struct Case {
    const char* name;
    Script script;
  } cases[] = {
      {"thousands of calls a second", caller(20000)},
      {"every stream open, each request still arriving",
       [](double t) -> std::optional<StreamCounts> {
         const auto calls = static_cast<std::uint64_t>(100 * t) + MAX_STREAMS_PER_CONNECTION;
         return StreamCounts{calls, calls - MAX_STREAMS_PER_CONNECTION, 0,
                             calls - MAX_STREAMS_PER_CONNECTION};
       }},
      {"every stream open, then as many again cancelled before their request",
       fixed({2 * MAX_STREAMS_PER_CONNECTION, 0, MAX_STREAMS_PER_CONNECTION, 0})},
      {"cancels a few calls before their request every second, for ever",
       [](double t) -> std::optional<StreamCounts> {
         const auto calls = static_cast<std::uint64_t>(1000 * t);
         const auto cancelled = static_cast<std::uint64_t>(RESET_DRAIN / 2 * t);
         return StreamCounts{calls + cancelled, calls, cancelled, calls};
       }},
      {"finished calls released late", fixed({50000, 50000 - UNRELEASED_LIMIT, 0, 50000})},
      {"no counts yet", [](double) -> std::optional<StreamCounts> { return std::nullopt; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const int client = h.connect("198.51.100.1", c.script);
    h.run(std::chrono::minutes(10));
    EXPECT_FALSE(h.cut(client));
    EXPECT_FALSE(h.refused().refused("198.51.100.1", h.now()));
  }
}

TEST(FloodGuard, ResetsAreJudgedNetOfTheDrain) {
  struct Case {
    const char* name;
    double resets_per_second;
    bool cut_within_a_minute;
  } cases[] = {
      {"below the drain", RESET_DRAIN * 0.9, false},
      {"above it", RESET_DRAIN * 1.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const int client = h.connect("192.0.2.1", [&](double t) -> std::optional<StreamCounts> {
      const auto resets = static_cast<std::uint64_t>(c.resets_per_second * t);
      return StreamCounts{1000 + resets, 1000, resets, 1000};
    });
    h.run(seconds(60));
    EXPECT_EQ(h.cut(client), c.cut_within_a_minute);
  }
}

TEST(FloodGuard, ResetsThatCarriedTheirRequestAreCutByTheCallsTheLibraryHolds) {
  Harness h;
  const int flood = h.connect("192.0.2.1", [](double t) -> std::optional<StreamCounts> {
    const auto streams = static_cast<std::uint64_t>(5000 * t);
    return StreamCounts{streams, 0, streams / 2, streams};
  });
  h.run(milliseconds(300));
  EXPECT_FALSE(h.cut(flood));
  h.run(milliseconds(400));
  EXPECT_TRUE(h.cut(flood));
  EXPECT_THAT(h.log(), HasSubstr("the library held"));
}

TEST(FloodGuard, WhileTheLibraryTakesNoCallsEveryConnectionIsJudgedOnLowerBars) {
  Harness h;
  h.answer_probes_after(kNever);
  const int flood =
      h.connect("192.0.2.1", fixed({STALL_UNRELEASED_LIMIT + 1, 0, 0, STALL_UNRELEASED_LIMIT + 1}));
  const int resets = h.connect("192.0.2.2", fixed({STALL_RESET_LIMIT + 1, 0, 0, 0}));
  const int honest = h.connect(
      "198.51.100.1", fixed({MAX_STREAMS_PER_CONNECTION, 0, 0, MAX_STREAMS_PER_CONNECTION}));
  const int trigger = h.connect("198.51.100.2", caller(10));
  // Only the trigger receives anything: the stall alone brings the others
  // to be judged. The probe goes out on the first tick.
  h.run(LISTENER_TICK, std::vector<int>{trigger});
  h.run(STALL_TIME - LISTENER_TICK / 2, std::vector<int>{trigger});
  EXPECT_FALSE(h.cut(flood));
  EXPECT_FALSE(h.cut(resets));
  h.run(LISTENER_TICK, std::vector<int>{trigger});
  EXPECT_TRUE(h.cut(flood));
  EXPECT_TRUE(h.cut(resets));
  EXPECT_THAT(h.log(), HasSubstr("while the agent took no call"));
  // A flood was cut while the stall lasts: newcomers are held back.
  EXPECT_TRUE(h.holding_back());
  h.run(seconds(10), std::vector<int>{trigger});
  EXPECT_FALSE(h.cut(honest));
  EXPECT_FALSE(h.cut(trigger));
  // Long after the last cut, a stall alone holds nobody back.
  EXPECT_FALSE(h.holding_back());
}

TEST(FloodGuard, AStallWithNoFloodHoldsNoNewcomerBack) {
  // As an agent held to a small share of a CPU is, by honest work alone.
  Harness h;
  h.answer_probes_after(kNever);
  h.connect("198.51.100.1", caller(100, MAX_STREAMS_PER_CONNECTION));
  h.run(seconds(10));
  EXPECT_FALSE(h.holding_back());
  EXPECT_EQ(h.guard().connections_cut(), 0);
}

TEST(FloodGuard, AnsweredProbesMeanNoLowerBars) {
  Harness h;
  const int held =
      h.connect("192.0.2.1", fixed({STALL_UNRELEASED_LIMIT + 1, 0, 0, STALL_UNRELEASED_LIMIT + 1}));
  h.run(seconds(10));
  EXPECT_FALSE(h.cut(held));
  EXPECT_GT(h.probes_sent(), 10);
}

TEST(FloodGuard, ProbesOnlyAfterTraffic) {
  Harness h;
  h.connect("198.51.100.1", caller(10));
  h.run(seconds(5), std::vector<int>{});
  EXPECT_EQ(h.probes_sent(), 0);
  h.run(LISTENER_TICK);
  EXPECT_EQ(h.probes_sent(), 1);
}

TEST(FloodGuard, AConnectionThatEndsAfterItsFloodStillChargesItsSource) {
  // A connection that sends its flood and half-closes may be done with
  // before any tick read it; the library still holds its calls.
  Harness h;
  const int flood = h.connect("192.0.2.1", fixed({3000, 0, 0, 0}));
  const int honest = h.connect("198.51.100.1", caller(1000));
  h.library_ends(flood);
  h.library_ends(honest);
  h.run(LISTENER_TICK, std::vector<int>{});
  EXPECT_TRUE(h.refused().refused("192.0.2.1", h.now()));
  EXPECT_FALSE(h.refused().refused("198.51.100.1", h.now()));
  EXPECT_THAT(h.log(), HasSubstr("Found a connection of 192.0.2.1 flooding as it ended and "
                                 "refused it for 10 s"));
  EXPECT_EQ(h.guard().connections_cut(), 0);
}

TEST(FloodGuard, EveryConnectionOfARefusedSourceIsJudgedOnTheLowerBars) {
  Harness h;
  // Streams without their request, between the two bars, kept there
  // against the drain.
  const Script between = [](double t) -> std::optional<StreamCounts> {
    const auto resets = STALL_RESET_LIMIT + 2 + static_cast<std::uint64_t>(RESET_DRAIN * t);
    return StreamCounts{resets, 0, 0, 0};
  };
  const int of_flood = h.connect("192.0.2.1", between);
  const int elsewhere = h.connect("198.51.100.1", between);
  h.run(seconds(1));
  EXPECT_FALSE(h.cut(of_flood));
  h.refused().refuse("192.0.2.1", h.now());
  h.run(LISTENER_TICK);
  EXPECT_TRUE(h.cut(of_flood));
  EXPECT_THAT(h.log(), HasSubstr("Closed a connection of 192.0.2.1, which is refused"));
  h.run(seconds(1));
  EXPECT_FALSE(h.cut(elsewhere));
}

TEST(FloodGuard, ConnectionsOfOneFloodCutTogetherRefuseTheirSourceOnce) {
  Harness h;
  std::vector<int> floods;
  for (int i = 0; i < 3; ++i) floods.push_back(h.connect("192.0.2.1", resetter(5000)));
  h.run(milliseconds(100));
  for (int i : floods) EXPECT_TRUE(h.cut(i));
  EXPECT_EQ(h.guard().connections_cut(), 3);
  // One line for them, however many a flood holds.
  EXPECT_THAT(h.log(), HasSubstr("Closed 3 connections of 192.0.2.1 and refused it for 10 s: "
                                 "the first: "));
  // A first refusal, from a tick within the run, not one doubled for each
  // connection.
  EXPECT_TRUE(h.refused().refused("192.0.2.1", h.now() + FIRST_REFUSAL - milliseconds(100)));
  EXPECT_FALSE(h.refused().refused("192.0.2.1", h.now() + FIRST_REFUSAL));
}

}  // namespace
}  // namespace radedevor
