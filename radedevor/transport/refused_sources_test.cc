/*
 * Checks RefusedSources at hand-set time points counted from kStart: when a refusal doubles or
 * starts over, where a refusal begins and ends, and which entry a full table drops for a new
 * source. Each test builds its own table, so nothing carries between tests.
 */
#include "radedevor/transport/refused_sources.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace radedevor {
namespace {

using Clock = RefusedSources::Clock;
using std::chrono::seconds;

// A fixed time that every test counts from, so no result depends on the clock's present reading.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

TEST(RefusedSources, RefusalLengthGrowsOnlyForAFloodSoonAfter) {
  // In the capped case, doubling 320s would give 640s, which is cut to LONGEST_REFUSAL, and every
  // later refusal stays at 600s.
  struct Case {
    const char* name;
    // Each refusal of one source: when, after kStart, and how long it
    // must last.
    std::vector<std::pair<Clock::duration, Clock::duration>> refusals;
  } cases[] = {
      {"first", {{seconds(0), FIRST_REFUSAL}}},
      {"again while refused", {{seconds(0), FIRST_REFUSAL}, {seconds(5), 2 * FIRST_REFUSAL}}},
      {"again just before the refusal has been over as long as it lasted",
       {{seconds(0), FIRST_REFUSAL},
        {2 * FIRST_REFUSAL - std::chrono::milliseconds(1), 2 * FIRST_REFUSAL}}},
      {"again once the refusal has been over as long as it lasted",
       {{seconds(0), FIRST_REFUSAL}, {2 * FIRST_REFUSAL, FIRST_REFUSAL}}},
      {"each repeat soon after doubles",
       {{seconds(0), FIRST_REFUSAL},
        {seconds(15), 2 * FIRST_REFUSAL},
        {seconds(40), 4 * FIRST_REFUSAL}}},
      {"a long memory ends too",
       {{seconds(0), FIRST_REFUSAL},
        {seconds(15), 2 * FIRST_REFUSAL},
        {seconds(15) + 4 * FIRST_REFUSAL, FIRST_REFUSAL}}},
      {"capped at ten minutes",
       {{seconds(0), seconds(10)},
        {seconds(1), seconds(20)},
        {seconds(2), seconds(40)},
        {seconds(3), seconds(80)},
        {seconds(4), seconds(160)},
        {seconds(5), seconds(320)},
        {seconds(6), seconds(600)},
        {seconds(7), seconds(600)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case, so one case's refusals never lengthen another's.
    RefusedSources refused;
    for (const auto& [at, length] : c.refusals) {
      EXPECT_EQ(refused.refuse("10.0.0.1", kStart + at), length);
    }
  }
}

TEST(RefusedSources, RefusedInsideTheRefusalOnly) {
  RefusedSources refused;
  const Clock::duration length = refused.refuse("10.0.0.1", kStart);
  EXPECT_TRUE(refused.refused("10.0.0.1", kStart));
  EXPECT_TRUE(refused.refused("10.0.0.1", kStart + length - Clock::duration(1)));
  // refused() needs now < until, so the refusal's last tick is inside it and its end is not.
  EXPECT_FALSE(refused.refused("10.0.0.1", kStart + length));
  EXPECT_FALSE(refused.refused("10.0.0.2", kStart));
}

// The entry for i = 0 ends first, at kStart + 10s, and no entry has been over for as long as it
// lasted, so age alone frees no room.
TEST(RefusedSources, FullTableForgetsTheRefusalThatEndsFirst) {
  RefusedSources refused;
  // Named so that the first to end sorts last: the table must choose by
  // end, not by name.
  auto name = [](std::size_t i) { return std::to_string(MAX_REFUSED_SOURCES - i); };
  for (std::size_t i = 0; i < MAX_REFUSED_SOURCES; ++i) {
    refused.refuse(name(i), kStart + std::chrono::milliseconds(i));
  }
  const Clock::time_point now = kStart + std::chrono::milliseconds(MAX_REFUSED_SOURCES);
  // The table is full, so this insertion evicts the entry with the earliest end, name(0).
  refused.refuse("newcomer", now);
  EXPECT_TRUE(refused.refused("newcomer", now));
  EXPECT_FALSE(refused.refused(name(0), now));
  EXPECT_TRUE(refused.refused(name(1), now));
  EXPECT_TRUE(refused.refused(name(MAX_REFUSED_SOURCES - 1), now));
  // Forgotten, its next refusal starts again at the first length.
  EXPECT_EQ(refused.refuse(name(0), now), FIRST_REFUSAL);
}

}  // namespace
}  // namespace radedevor
