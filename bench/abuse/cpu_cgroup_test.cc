#include "bench/abuse/cpu_cgroup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "bench/e2e/child.h"

namespace abuse {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using V = CpuHierarchy::Version;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CpuHierarchiesTest, FindsTheCpuControllerV1FirstThenEachV2Mount) {
  struct Case {
    const char* what;
    std::string mounts;
    std::vector<CpuHierarchy> expected;
  } cases[] = {
      {"v1 beside cpuacct",
       "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,nosuid,nodev,noexec,relatime,cpu,cpuacct 0 0\n",
       {{V::kV1, "/sys/fs/cgroup/cpu,cpuacct"}}},
      {"v1 controllers other than cpu",
       "cgroup /sys/fs/cgroup/cpuacct cgroup rw,relatime,cpuacct 0 0\n"
       "cgroup /sys/fs/cgroup/cpuset cgroup rw,relatime,cpuset 0 0\n",
       {}},
      {"hybrid: v1 first whatever the order",
       "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,relatime 0 0\n"
       "cgroup /sys/fs/cgroup/cpu cgroup rw,relatime,cpu 0 0\n",
       {{V::kV1, "/sys/fs/cgroup/cpu"}, {V::kV2, "/sys/fs/cgroup/unified"}}},
      {"v2 alone",
       "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec 0 0",
       {{V::kV2, "/sys/fs/cgroup"}}},
      {"an escaped blank in the mount point",
       "cgroup2 /mnt/my\\040groups cgroup2 rw 0 0\n",
       {{V::kV2, "/mnt/my groups"}}},
      {"no cgroup mounted",
       "proc /proc proc rw,relatime 0 0\ntmpfs /sys/fs/cgroup tmpfs rw,mode=755 0 0\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cpu_hierarchies(c.mounts), c.expected);
  }
}

TEST(CpuHierarchiesTest, QuotaGrantsTheShareAndNoLessThanTheKernelTakes) {
  EXPECT_EQ(quota_us(0.25, 100000), 25000);
  EXPECT_EQ(quota_us(0.5, 100000), 50000);
  EXPECT_EQ(quota_us(2, 100000), 200000);
  EXPECT_EQ(quota_us(0.001, 100000), 1000);
}

// A group holds a process with the quota asked for, and is gone with the
// object whether the process ended first or still ran in it.
TEST(CpuCgroupTest, HoldsAProcessAndIsRemovedAfter) {
  for (bool ended_first : {true, false}) {
    SCOPED_TRACE(ended_first ? "the process ended first" : "the process still ran");
    std::string why;
    std::unique_ptr<CpuCgroup> group = CpuCgroup::create(0.5, why);
    if (!group) GTEST_SKIP() << "no CPU cgroup can be made here: " << why;
    EXPECT_THAT(why, IsEmpty());
    const std::filesystem::path dir = group->path();
    const std::string quota = read(dir / "cpu.cfs_quota_us") + read(dir / "cpu.max");
    EXPECT_THAT(quota, testing::StartsWith("50000"));

    std::optional<e2e::Child> sleeper(std::in_place, std::vector<std::string>{"/bin/sleep", "60"},
                                      std::vector<std::string>{}, "/", "/dev/null");
    const std::string cgroup_file = "/proc/" + std::to_string(sleeper->pid()) + "/cgroup";
    group->add(sleeper->pid());
    EXPECT_THAT(read(cgroup_file), HasSubstr(dir.filename().string()));
    EXPECT_THAT(group->stat(), HasSubstr("nr_throttled"));

    if (ended_first) sleeper.reset();
    group.reset();
    EXPECT_FALSE(std::filesystem::exists(dir));
    if (!ended_first) {
      EXPECT_FALSE(sleeper->ended());
      EXPECT_THAT(read(cgroup_file), Not(HasSubstr(dir.filename().string())));
    }
  }
}

}  // namespace
}  // namespace abuse
