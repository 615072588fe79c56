/*
 * Checks split on paths shaped like the ones it is used for: every piece is kept, empty ones
 * included, and under a cap the last piece holds the rest.
 */
#include "agentutils/split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace agentutils {
namespace {

using ::testing::ElementsAre;

TEST(SplitTest, EveryPieceIsKeptEmptyOnesIncluded) {
  EXPECT_THAT(split("v1/default/zone.example.", '/'),
              ElementsAre("v1", "default", "zone.example."));
  EXPECT_THAT(split("v1//", '/'), ElementsAre("v1", "", ""));
  EXPECT_THAT(split("", '/'), ElementsAre(""));
  EXPECT_THAT(split("no separator", '/'), ElementsAre("no separator"));
}

TEST(SplitTest, LastOfAtMostSoManyPiecesKeepsTheRestWhole) {
  // With a cap of 3 the cuts stop after two separators, so the reverse zone name keeps its own
  // "/".
  EXPECT_THAT(split("v1/default/0/25.2.0.192.in-addr.arpa.", '/', 3),
              ElementsAre("v1", "default", "0/25.2.0.192.in-addr.arpa."));
  EXPECT_THAT(split("v1//a//", '/', 3), ElementsAre("v1", "", "a//"));
  EXPECT_THAT(split("v1/default", '/', 3), ElementsAre("v1", "default"));
  EXPECT_THAT(split("a/b", '/', 1), ElementsAre("a/b"));
}

}  // namespace
}  // namespace agentutils
