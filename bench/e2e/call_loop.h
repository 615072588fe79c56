// A fixed number of calls made from several threads at once, each thread
// with a client of its own, stopped early when a time limit passes.
#ifndef BENCH_E2E_CALL_LOOP_H_
#define BENCH_E2E_CALL_LOOP_H_

#include <chrono>
#include <cstddef>
#include <functional>

namespace e2e {

struct CallRate {
  std::size_t calls = 0;
  double seconds = 0;
  // The limit passed before every call was made.
  bool cut_short = false;

  double per_second() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// Runs `calls` calls from `clients` threads. On thread `client`,
// `make_client(client)` builds the function that makes one call there; its
// set-up is not timed. A call that throws stops every thread, and the first
// failure is rethrown here once all have stopped.
CallRate run_calls(std::size_t calls, int clients, std::chrono::milliseconds limit,
                   const std::function<std::function<void()>(int client)>& make_client);

}  // namespace e2e

#endif  // BENCH_E2E_CALL_LOOP_H_
