#include "radedevor/pipeline/worker_permit.h"

#include <chrono>
#include <semaphore>

#include <gtest/gtest.h>

namespace radedevor {
namespace {

// Every worker is busy; the waiting call's client goes just as a worker
// comes free, so the call takes the worker and must give it back: ten such
// calls would otherwise leave the agent with no worker at all.
TEST(WorkerPermit, WorkerTakenAsTheClientWentGoesBack) {
  std::counting_semaphore<> gate(0);
  int asked = 0;
  {
    // At its first look the client is still there; a worker comes free
    // and the client goes before the call looks again.
    WorkerPermit permit(gate, [&] {
      if (++asked == 1) gate.release();
      return asked > 1;
    });
    EXPECT_FALSE(permit.held());
  }
  EXPECT_EQ(asked, 2);
  // A later call, whose client waits at most a few slices, still gets it.
  auto deadline = std::chrono::steady_clock::now() + 4 * WORKER_WAIT_SLICE;
  WorkerPermit later(gate, [deadline] { return std::chrono::steady_clock::now() >= deadline; });
  EXPECT_TRUE(later.held()) << "the worker taken by the call whose client went was kept";
}

}  // namespace
}  // namespace radedevor
