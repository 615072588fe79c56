#include "vevez/thread_pool.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/eventually.h"

namespace vevez {
namespace {

using std::chrono::milliseconds;

constexpr const char* PARKED = "test-parked";

// How many threads of this process carry `name` now.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    if (std::getline(comm, got) && got == name) ++n;
  }
  return n;
}

// Thread exits and parking happen after a role's end is announced, so what
// they leave is waited for.
using testutil::eventually;

// Holds every role that waits on it until release(), and counts arrivals.
class Gate {
 public:
  // Waits for release(); false when it does not come within five seconds.
  bool pass() {
    std::unique_lock<std::mutex> lock(lock_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
  }
  bool wait_arrived(int n) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

std::string own_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadPoolTest, RolesRunAtOnceBeyondTheParkedBound) {
  ThreadPool pool(2, PARKED);
  constexpr int ROLES = 12;
  Gate gate;
  std::atomic<int> passed{0};
  std::vector<RoleEnd> ends;
  for (int i = 0; i < ROLES; ++i) {
    ends.push_back(pool.run("test-role", [&] { passed += gate.pass() ? 1 : 0; }));
  }
  // Only roles running side by side all arrive before the gate opens.
  EXPECT_TRUE(gate.wait_arrived(ROLES));
  EXPECT_EQ(threads_named("test-role"), ROLES);
  gate.release();
  for (const RoleEnd& end : ends) end.wait();
  EXPECT_EQ(passed.load(), ROLES);
  // The threads beyond the bound exit; the others park.
  EXPECT_TRUE(eventually([] { return threads_named(PARKED) == 2; }));
  EXPECT_EQ(threads_named("test-role"), 0);
}

TEST(ThreadPoolTest, ThreadCarriesItsRoleNameOnlyWhileTheRoleRuns) {
  ThreadPool pool(4, PARKED);
  // Roles of every name reuse one parked thread in turn.
  for (const char* name : {"role-a", "role-b", "role-a"}) {
    Gate gate;
    std::string seen;
    const RoleEnd end = pool.run(name, [&] {
      seen = own_name();
      gate.pass();
    });
    EXPECT_EQ(threads_named(name), 1) << name;
    gate.release();
    end.wait();
    EXPECT_EQ(seen, name);
    EXPECT_EQ(threads_named(name), 0) << name;
    EXPECT_TRUE(eventually([] { return threads_named(PARKED) == 1; })) << name;
  }
}

TEST(ThreadPoolTest, ParkedThreadIsReused) {
  ThreadPool pool(1, PARKED);
  pthread_t first{}, second{};
  // The end of a role comes after its thread has parked.
  pool.run("role", [&] { first = pthread_self(); }).wait();
  pool.run("role", [&] { second = pthread_self(); }).wait();
  EXPECT_TRUE(pthread_equal(first, second));
}

TEST(ThreadPoolTest, EndComesAfterTheCapturesAreGone) {
  ThreadPool pool(1, PARKED);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  const RoleEnd end =
      pool.run("role", [held = std::move(held)] { std::this_thread::sleep_for(milliseconds(20)); });
  end.wait();
  EXPECT_TRUE(watch.expired());
  // A role that never started has nothing to wait for.
  RoleEnd().wait();
}

TEST(ThreadPoolTest, DestructionWaitsForRunningRolesAndEndsEveryThread) {
  std::atomic<bool> finished{false};
  {
    ThreadPool pool(4, PARKED);
    pool.run("role", [] {}).wait();
    Gate gate;
    pool.run("role-held", [&] {
      gate.pass();
      std::this_thread::sleep_for(milliseconds(50));
      finished = true;
    });
    ASSERT_TRUE(gate.wait_arrived(1));
    gate.release();
  }
  EXPECT_TRUE(finished.load());
  // Every thread takes the parked name when its role ends and keeps it until
  // it has exited.
  EXPECT_TRUE(eventually([] { return threads_named(PARKED) == 0; }));
}

// The process pool's threads, parked or still running a role, neither hold
// up the process's end nor leave leaks behind (LeakSanitizer, when built in,
// turns a leak into a failing exit status).
TEST(ThreadPoolDeathTest, ProcessPoolEndsWithTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ThreadPool& pool = ThreadPool::sessions();
        pool.run("role", [data = std::make_shared<std::vector<int>>(1000)] {}).wait();
        auto never = std::make_shared<Gate>();
        pool.run("role-held", [never] { never->pass(); });
        never->wait_arrived(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vevez
