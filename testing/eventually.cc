/*
 * Polls `done` every 2 ms against a steady-clock deadline; it is always asked at least once, so a
 * zero `within` still succeeds when the condition already holds.
 */
#include "testing/eventually.h"

#include <thread>

namespace testutil {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testutil
