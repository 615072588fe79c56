/*
 * Tests ThreadedCloser through ProbeCloser, a subclass that counts how often its close work ran,
 * records on which thread, and can block inside that work until released. The tests check that a
 * close runs once on the thread named "cc-closer", that it waits for mark_started, and that the
 * object stays alive while an abandoned close is still running.
 */
#include "vevez/closer.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace vevez {
namespace {

using std::chrono::milliseconds;

// Records what its close saw and can be held inside the close until released.
class ProbeCloser : public ThreadedCloser {
 public:
  static std::shared_ptr<ProbeCloser> make(bool hold) {
    auto p = std::make_shared<ProbeCloser>(hold);
    // start_closer needs the object already owned by a shared_ptr, so it is called only after
    // make_shared.
    p->start_closer();
    return p;
  }
  explicit ProbeCloser(bool hold) : hold_(hold) {}
  ~ProbeCloser() override { destroyed_->store(true); }

  void start() { mark_started(); }
  void release() { release_.set_value(); }

  std::atomic<int> runs{0};
  std::string thread_name;
  // Held in its own shared_ptr so a test can check destruction after every reference to the probe
  // is gone.
  std::shared_ptr<std::atomic<bool>> destroyed_ = std::make_shared<std::atomic<bool>>(false);

 protected:
  void close_impl() override {
    char name[16] = {};
    // Reads the running thread's name to check that the close ran on the closer's thread.
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    ++runs;
    if (hold_) release_.get_future().wait();
  }

 private:
  bool hold_;
  std::promise<void> release_;
};

TEST(ThreadedCloserTest, ClosesOnceOnItsOwnNamedThread) {
  auto p = ProbeCloser::make(false);
  p->start();
  EXPECT_FALSE(p->closed());
  EXPECT_TRUE(p->close(milliseconds(5000)));
  EXPECT_TRUE(p->closed());
  p->request_close();
  // A second request and close return at once, and close_impl ran only once.
  EXPECT_TRUE(p->close(milliseconds(5000)));
  EXPECT_EQ(p->runs.load(), 1);
  EXPECT_EQ(p->thread_name, "cc-closer");
}

TEST(ThreadedCloserTest, CloseWaitsUntilEveryThreadWasStarted) {
  auto p = ProbeCloser::make(false);
  p->request_close();
  // Without the start mark the close cannot begin, so the wait times out and close_impl never ran.
  EXPECT_FALSE(p->close(milliseconds(50)));
  EXPECT_EQ(p->runs.load(), 0);
  p->start();
  EXPECT_TRUE(p->close(milliseconds(5000)));
  EXPECT_EQ(p->runs.load(), 1);
}

TEST(ThreadedCloserTest, ObjectOutlivesAnAbandonedClose) {
  auto p = ProbeCloser::make(true);
  p->start();
  // The held close cannot finish in 20 ms, so close returns false while the closer thread keeps
  // its reference.
  EXPECT_FALSE(p->close(milliseconds(20)));
  auto destroyed = p->destroyed_;
  std::weak_ptr<ProbeCloser> weak = p;
  p.reset();
  // The closer thread still holds its share while the close is under way.
  auto alive = weak.lock();
  ASSERT_TRUE(alive);
  EXPECT_FALSE(destroyed->load());
  alive->release();
  EXPECT_TRUE(alive->close(milliseconds(5000)));
  alive.reset();
  // The closer drops its share right after marking the close finished.
  for (int i = 0; i < 500 && !destroyed->load(); ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_TRUE(destroyed->load());
}

}  // namespace
}  // namespace vevez
