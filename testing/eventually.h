// A bounded wait for a condition that other threads or processes bring
// about, for tests: asked often, given up on at a deadline, so that a fault
// fails the test by name instead of hanging it.
#ifndef TESTING_EVENTUALLY_H_
#define TESTING_EVENTUALLY_H_

#include <chrono>
#include <functional>

namespace testutil {

// Whether `done` holds within `within`, asked every few milliseconds.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds within = std::chrono::seconds(10));

}  // namespace testutil

#endif  // TESTING_EVENTUALLY_H_
