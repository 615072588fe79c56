/*
 * Checks that run_unprivileged takes away root's user, group and supplementary groups when run as
 * root, keeps the caller's user otherwise, and reports a throwing or self-exiting check as a
 * "child:" text.
 */
#include "testing/unprivileged.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace testutil {
namespace {

TEST(RunUnprivilegedTest, ChecksRunWithoutRootsPowers) {
  const std::string ids = run_unprivileged([] {
    return std::to_string(::geteuid()) + " " + std::to_string(::getegid()) + " " +
           std::to_string(::getgroups(0, nullptr));
  });
  if (::geteuid() == 0) {
    EXPECT_EQ(ids, std::to_string(UNPRIVILEGED_ID) + " " + std::to_string(UNPRIVILEGED_ID) + " 0");
  } else {
    EXPECT_EQ(ids.substr(0, ids.find(' ')), std::to_string(::geteuid()));
  }
}

TEST(RunUnprivilegedTest, FailuresOfTheChildAreReported) {
  EXPECT_EQ(run_unprivileged([]() -> std::string { throw std::runtime_error("boom"); }),
            "child: check threw: boom");
  // _exit(3) skips run_child's write, so the pipe is empty and the exit status alone yields the
  // report.
  EXPECT_EQ(
      run_unprivileged([]() -> std::string { ::_exit(3); }).rfind("child: ended abnormally", 0),
      0u);
}

}  // namespace
}  // namespace testutil
