#include "radedevor/transport/flood_guard.h"

#include <sys/socket.h>
#include <sys/stat.h>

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
#include "radedevor/transport/unique_fd.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

using Clock = FloodGuard::Clock;
using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::Not;

// How often the listener's thread would run the guard.
constexpr milliseconds kTick(10);
constexpr Clock::duration kNever = Clock::duration::max();
// When each test's first probe goes out.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// What a connection has received by `elapsed` after the first probe went
// out; nullopt when its counter cannot be read.
using Script = std::function<std::optional<std::uint64_t>(Clock::duration elapsed)>;

// Receives `per_sample` bytes in every SAMPLE_TIME.
Script steady(std::uint64_t per_sample) {
  return [per_sample](Clock::duration elapsed) -> std::optional<std::uint64_t> {
    return per_sample * static_cast<std::uint64_t>(elapsed.count()) /
           static_cast<std::uint64_t>(Clock::duration(SAMPLE_TIME).count());
  };
}

// Reads `before` until the guard has sampled a stall, `after` when it ends
// the sample.
Script changes(std::optional<std::uint64_t> before, std::optional<std::uint64_t> after) {
  return
      [before, after](Clock::duration elapsed) { return elapsed <= STALL_TIME ? before : after; };
}

// How a stand-in server answers the probe: `answer_after` after each call
// went out.
struct ProbeScript {
  Clock::duration answer_after = kNever;
  Clock::time_point sent{};
  int sends = 0;
};

class ScriptedProbe : public CallProbe {
 public:
  // Reads the time from `now`, the test's clock.
  ScriptedProbe(ProbeScript& script, const Clock::time_point& now) : script_(script), now_(now) {}
  void send() override {
    ++script_.sends;
    script_.sent = now_;
  }
  bool answered() override { return now_ - script_.sent >= script_.answer_after; }

 private:
  ProbeScript& script_;
  const Clock::time_point& now_;
};

// A guard over real connections, each one end of a socket pair whose byte
// counter is scripted, and a clock that moves only when the test ticks.
class Harness {
 public:
  Harness()
      : connections_([this](int fd) { return read(fd); }),
        guard_(connections_, refused_, std::make_unique<ScriptedProbe>(probe_, now_)) {
    configure_logging(spdlog::level::info);
  }

  // Adds `count` connections from `source`, each receiving by `script`.
  void connect(const std::string& source, int count, const Script& script) {
    for (int i = 0; i < count; ++i) {
      int ends[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      struct stat st {};
      ASSERT_EQ(::fstat(ends[0], &st), 0);
      scripts_[st.st_ino] = script;
      peers_.push_back(Peer{UniqueFd(ends[0]), UniqueFd(ends[1]), source});
      ASSERT_TRUE(connections_.add(ends[0], source, INT_MAX).has_value());
    }
  }

  // Sends `bytes` from the far end of each connection of `source`, which
  // wait there unread, as in a library that stopped reading.
  void send_unread(const std::string& source, std::size_t bytes) {
    const std::string text(bytes, 'x');
    for (const Peer& p : peers_) {
      if (p.source == source) {
        ASSERT_EQ(::send(p.peer.get(), text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes));
      }
    }
  }

  // Runs the guard once at the current time.
  void tick(bool traffic = true) { guard_.tick(now_, traffic); }
  // Ticks every kTick up to and including `end`.
  void tick_until(Clock::time_point end, bool traffic = true) {
    while (now_ + kTick <= end) {
      now_ += kTick;
      tick(traffic);
    }
  }
  // Ticks until the guard has cut `sources` sources, for at most `within`;
  // returns when, or nullopt.
  std::optional<Clock::time_point> tick_until_cut(int sources, Clock::duration within) {
    const Clock::time_point end = now_ + within;
    while (guard_.sources_cut() < sources && now_ < end) {
      now_ += kTick;
      tick();
    }
    if (guard_.sources_cut() < sources) return std::nullopt;
    return now_;
  }

  // The connections from `source` whose peer ends see end of stream, and
  // those that are still open.
  std::pair<int, int> ended_and_open(const std::string& source) const {
    std::pair<int, int> counts{0, 0};
    for (const Peer& p : peers_) {
      if (p.source != source) continue;
      char byte;
      if (::recv(p.peer.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
        ++counts.first;
      } else {
        ++counts.second;
      }
    }
    return counts;
  }

  ProbeScript& probe() { return probe_; }
  FloodGuard& guard() { return guard_; }
  RefusedSources& refused() { return refused_; }
  Clock::time_point now() const { return now_; }
  std::string log() const { return capture_.text(); }

 private:
  struct Peer {
    UniqueFd agent;  // as gRPC would hold it
    UniqueFd peer;
    std::string source;
  };

  std::optional<std::uint64_t> read(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    auto it = scripts_.find(st.st_ino);
    if (it == scripts_.end()) return std::nullopt;
    return it->second(now_ - kStart);
  }

  Clock::time_point now_ = kStart;
  testutil::StderrCapture capture_;
  std::map<ino_t, Script> scripts_;
  std::vector<Peer> peers_;
  ProbeScript probe_;
  Connections connections_;
  RefusedSources refused_;
  FloodGuard guard_;
};

TEST(FloodGuard, ProbesOnlyAfterTraffic) {
  Harness h;
  h.tick_until(kStart + std::chrono::seconds(5), /*traffic=*/false);
  EXPECT_EQ(h.probe().sends, 0);
  h.tick();
  EXPECT_EQ(h.probe().sends, 1);
  h.probe().answer_after = Clock::duration::zero();
  h.tick_until(h.now() + kTick, /*traffic=*/false);
  // Traffic before the next probe may go is remembered until it may.
  h.tick_until(h.now() + kTick, /*traffic=*/true);
  h.tick_until(h.now() + PROBE_INTERVAL - 2 * kTick, /*traffic=*/false);
  EXPECT_EQ(h.probe().sends, 1);
  h.tick_until(h.now() + kTick, /*traffic=*/false);
  EXPECT_EQ(h.probe().sends, 2);
  h.tick_until(h.now() + std::chrono::seconds(5), /*traffic=*/false);
  EXPECT_EQ(h.probe().sends, 2);
}

TEST(FloodGuard, CutsOnlyAStallOfStallAndSampleTime) {
  struct Case {
    const char* name;
    Clock::duration answer_after;
    std::optional<Clock::duration> cut_after;  // the probe went out
  } cases[] = {
      {"answered just inside STALL_TIME", STALL_TIME - kTick, std::nullopt},
      {"answered during the sample", STALL_TIME + SAMPLE_TIME - kTick, std::nullopt},
      {"never answered", kNever, STALL_TIME + SAMPLE_TIME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.connect("10.0.0.1", 1, steady(1 << 20));
    h.probe().answer_after = c.answer_after;
    h.tick();
    std::optional<Clock::time_point> cut = h.tick_until_cut(1, std::chrono::seconds(5));
    if (c.cut_after) {
      ASSERT_TRUE(cut.has_value());
      EXPECT_EQ(*cut - kStart, *c.cut_after);
    } else {
      EXPECT_FALSE(cut.has_value());
      EXPECT_GT(h.probe().sends, 1);
    }
  }
}

TEST(FloodGuard, CutsTheSourceThatSentTheMostOverTheSample) {
  struct Group {
    const char* source;
    int connections;
    Script script;
  };
  struct Case {
    const char* name;
    std::vector<Group> groups;
    const char* cut;  // nullptr for none
    const char* logged;
  } cases[] = {
      {"below FLOOD_BYTES", {{"10.0.0.1", 1, steady(FLOOD_BYTES - 1)}}, nullptr, nullptr},
      {"at FLOOD_BYTES",
       {{"10.0.0.1", 1, steady(FLOOD_BYTES)}},
       "10.0.0.1",
       "Closed 1 connection of 10.0.0.1 and refused it for 10 s: the agent had taken no call "
       "for 350 ms while they sent 16384 bytes in 100 ms"},
      {"spread over many connections, against one uploader",
       {{"10.0.0.1", 100, steady(10 * 1024)}, {"10.0.0.2", 1, steady(256 * 1024)}},
       "10.0.0.1",
       "Closed 100 connections of 10.0.0.1 and refused it for 10 s: the agent had taken no call "
       "for 350 ms while they sent 1024000 bytes in 100 ms"},
      {"a counter that went down", {{"10.0.0.1", 1, changes(100000, 0)}}, nullptr, nullptr},
      {"a counter unreadable at the end",
       {{"10.0.0.1", 1, changes(100000, std::nullopt)}},
       nullptr,
       nullptr},
      {"a connection missing from the sample",
       {{"10.0.0.1", 1, changes(std::nullopt, 1 << 20)}},
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (const Group& g : c.groups) h.connect(g.source, g.connections, g.script);
    h.tick();
    h.tick_until(kStart + STALL_TIME + SAMPLE_TIME);
    // The stall ends with the flood: whatever else was sending is no flood.
    h.probe().answer_after = Clock::duration::zero();
    h.tick_until(h.now() + std::chrono::seconds(2));
    EXPECT_EQ(h.guard().sources_cut(), c.cut ? 1 : 0);
    int ended = 0;
    for (const Group& g : c.groups) {
      const bool cut = c.cut && std::string(c.cut) == g.source;
      auto [closed, open] = h.ended_and_open(g.source);
      EXPECT_EQ(closed, cut ? g.connections : 0) << g.source;
      EXPECT_EQ(open, cut ? 0 : g.connections) << g.source;
      EXPECT_EQ(h.refused().refused(g.source, h.now()), cut) << g.source;
      if (cut) ended += g.connections;
    }
    EXPECT_EQ(h.guard().connections_ended(), ended);
    if (c.logged) {
      EXPECT_THAT(h.log(), HasSubstr(c.logged));
    } else {
      EXPECT_THAT(h.log(), Not(HasSubstr("Closed")));
    }
  }
}

TEST(FloodGuard, TwoFloodsInOneStallAreCutBiggestFirst) {
  Harness h;
  h.connect("10.0.0.1", 1, steady(64 * 1024));
  h.connect("10.0.0.2", 2, steady(64 * 1024));
  h.tick();
  std::optional<Clock::time_point> first = h.tick_until_cut(1, std::chrono::seconds(5));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(h.ended_and_open("10.0.0.2"), std::make_pair(2, 0));
  EXPECT_EQ(h.ended_and_open("10.0.0.1"), std::make_pair(0, 1));
  // The next tick samples again while the stall lasts.
  std::optional<Clock::time_point> second = h.tick_until_cut(2, std::chrono::seconds(5));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second - *first, kTick + SAMPLE_TIME);
  EXPECT_EQ(h.ended_and_open("10.0.0.1"), std::make_pair(1, 0));
  EXPECT_EQ(h.guard().connections_ended(), 3);
}

TEST(FloodGuard, AFloodTheLibraryStoppedReadingIsFoundByWhatItHoldsUnread) {
  // Neither source's count of bytes received grows over the sample: the
  // library reads nothing. What waits unread still tells them apart.
  Harness h;
  h.connect("10.0.0.1", 4, steady(0));
  h.connect("10.0.0.2", 1, steady(0));
  h.send_unread("10.0.0.1", FLOOD_BYTES / 4);
  h.send_unread("10.0.0.2", FLOOD_BYTES / 8);
  h.tick();
  ASSERT_TRUE(h.tick_until_cut(1, std::chrono::seconds(5)).has_value());
  EXPECT_EQ(h.ended_and_open("10.0.0.1"), std::make_pair(4, 0));
  EXPECT_EQ(h.ended_and_open("10.0.0.2"), std::make_pair(0, 1));
  EXPECT_THAT(h.log(), HasSubstr("while they sent 0 bytes in 100 ms and held " +
                                 std::to_string(FLOOD_BYTES) + " bytes unread"));
  // What waits below the bound is no flood.
  EXPECT_FALSE(h.tick_until_cut(2, std::chrono::seconds(5)).has_value());
}

TEST(FloodGuard, WhileACutFloodDrainsAClientSendingFarLessIsNotCut) {
  // The stall goes on while the flood's queued calls drain; an uploader
  // sending a tenth of what the flood did goes on sending through it.
  Harness h;
  h.connect("10.0.0.1", 100, steady(25 * 1024));
  h.connect("10.0.0.3", 1, steady(256 * 1024));
  h.tick();
  std::optional<Clock::time_point> cut = h.tick_until_cut(1, std::chrono::seconds(5));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(h.ended_and_open("10.0.0.1"), std::make_pair(100, 0));
  EXPECT_FALSE(h.tick_until_cut(2, std::chrono::seconds(5)).has_value());
  EXPECT_EQ(h.ended_and_open("10.0.0.3"), std::make_pair(0, 1));

  // A stall of its own, later, is judged afresh.
  h.probe().answer_after = Clock::duration::zero();
  h.tick();
  h.probe().answer_after = kNever;
  h.tick_until(h.now() + PROBE_INTERVAL);
  EXPECT_TRUE(h.tick_until_cut(2, std::chrono::seconds(5)).has_value());
  EXPECT_EQ(h.ended_and_open("10.0.0.3"), std::make_pair(1, 0));
}

TEST(FloodGuard, ASourceThatFloodsAgainSoonIsRefusedTwiceAsLong) {
  Harness h;
  h.connect("10.0.0.1", 1, steady(1 << 20));
  h.tick();
  std::optional<Clock::time_point> first = h.tick_until_cut(1, std::chrono::seconds(5));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(h.refused().refused("10.0.0.1", *first + FIRST_REFUSAL - kTick));
  EXPECT_FALSE(h.refused().refused("10.0.0.1", *first + FIRST_REFUSAL));

  // Back once its refusal is over, before it has been over as long.
  h.probe().answer_after = Clock::duration::zero();
  h.tick_until(*first + FIRST_REFUSAL + std::chrono::seconds(1));
  h.connect("10.0.0.1", 1, steady(1 << 20));
  h.probe().answer_after = kNever;
  std::optional<Clock::time_point> second = h.tick_until_cut(2, std::chrono::seconds(5));
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(h.refused().refused("10.0.0.1", *second + 2 * FIRST_REFUSAL - kTick));
  EXPECT_FALSE(h.refused().refused("10.0.0.1", *second + 2 * FIRST_REFUSAL));
  EXPECT_THAT(h.log(), HasSubstr("Closed 1 connection of 10.0.0.1 and refused it for 20 s"));
}

}  // namespace
}  // namespace radedevor
