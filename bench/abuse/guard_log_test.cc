#include "bench/abuse/guard_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace abuse {
namespace {

using testing::ElementsAre;

constexpr char kCutHonest[] =
    "[2025-01-01T10:00:00Z WARNING app 17]: Closed 14 connections of 127.0.0.1 and refused it "
    "for 10 s: the agent had taken no call for 262 ms while they sent 3670016 bytes in 100 ms "
    "and held 0 bytes unread";
constexpr char kCutNeighbour[] =
    "[2025-01-01T10:00:01Z WARNING app 17]: Closed 1 connection of 127.0.0.10 and refused it for "
    "10 s: the agent had taken no call for 251 ms while they sent 65536 bytes in 100 ms and held "
    "0 bytes unread";
constexpr char kShed[] =
    "[2025-01-01T10:00:11Z WARNING app 17]: Closed 9 client connections (3 open): 2 coming in at "
    "the limit of 4096 connections from the address that held the most; 7 coming in from "
    "addresses refused after a flood";
constexpr char kCutOne[] =
    "[2026-01-01T10:00:00Z WARNING app 17]: Closed a connection of 127.0.0.1 and refused it for "
    "10 s: 234 of its streams ended without their request (at most 200)";
constexpr char kCutWhileRefused[] =
    "[2026-01-01T10:00:00Z WARNING app 17]: Closed 3 connections of 127.0.0.1, which is refused: "
    "the first: 101 of its streams ended without their request (at most 100)";
constexpr char kFoundEnded[] =
    "[2026-01-01T10:00:00Z WARNING app 17]: Found a connection of 127.0.0.1 flooding as it ended "
    "and refused it for 10 s: 3000 of its streams ended without their request (at most 200)";
constexpr char kHeldBack[] =
    "[2026-01-01T10:00:11Z WARNING app 17]: Closed 5 client connections (3 open): 5 coming in "
    "from addresses that held none while a flood stalled the agent";
constexpr char kOther[] = "[2025-01-01T10:00:00Z INFO app 17]: Listening on 0.0.0.0:50051";

TEST(GuardLogTest, CountsCutsOfTheSourceAndConnectionsRefused) {
  struct Case {
    const char* what;
    std::string log;
    int cuts;
    int refused;
    std::size_t lines;
  } cases[] = {
      {"a cut of the source", kCutHonest, 1, 0, 1},
      {"an address the source's is a prefix of", kCutNeighbour, 0, 0, 1},
      {"connections refused beside other closes", kShed, 0, 7, 1},
      {"a line about no connection", kOther, 0, 0, 0},
      {"one connection cut", kCutOne, 1, 0, 1},
      {"connections of a source already refused", kCutWhileRefused, 1, 0, 1},
      {"a connection found flooding as it ended", kFoundEnded, 1, 0, 1},
      {"newcomers held back", kHeldBack, 0, 5, 1},
      {"a whole log, the last line unended",
       std::string(kOther) + "\n" + kCutHonest + "\n" + kShed + "\n" + kCutHonest, 2, 7, 3},
      {"nothing", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GuardActions actions = read_guard_actions(c.log, "127.0.0.1");
    EXPECT_EQ(actions.cuts, c.cuts);
    EXPECT_EQ(actions.refused, c.refused);
    EXPECT_EQ(actions.lines.size(), c.lines);
  }
}

TEST(GuardLogTest, KeepsEachLineAboutAConnectionWhole) {
  const GuardActions actions = read_guard_actions(
      std::string(kCutNeighbour) + "\n" + kOther + "\n" + kShed + "\n", "127.0.0.1");
  EXPECT_THAT(actions.lines, ElementsAre(kCutNeighbour, kShed));
}

}  // namespace
}  // namespace abuse
