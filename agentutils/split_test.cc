#include "agentutils/split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace agentutils {
namespace {

using ::testing::ElementsAre;

TEST(SplitTest, EveryPieceIsKeptEmptyOnesIncluded) {
  EXPECT_THAT(split("v1/default/zone.example.", '/'), ElementsAre("v1", "default", "zone.example."));
  EXPECT_THAT(split("v1//", '/'), ElementsAre("v1", "", ""));
  EXPECT_THAT(split("", '/'), ElementsAre(""));
  EXPECT_THAT(split("no separator", '/'), ElementsAre("no separator"));
}

}  // namespace
}  // namespace agentutils
