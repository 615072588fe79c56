/*
 * Spreads one shared budget of calls over client threads that draw from a single atomic counter,
 * timing from the moment every thread has finished set-up. The first exception from set-up or from
 * a call is kept under a mutex and raises a stop flag that ends every loop.
 */
#include "bench/e2e/call_loop.h"

#include <atomic>
#include <barrier>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

CallRate run_calls(std::size_t calls, int clients, std::chrono::milliseconds limit,
                   const std::function<std::function<void()>(int client)>& make_client) {
  using Clock = std::chrono::steady_clock;
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  std::exception_ptr failure;
  Clock::time_point start;
  Clock::time_point until;
  // The clock starts when every client is ready.
  std::barrier ready(clients, [&]() noexcept {
    // The barrier's completion runs once, before any thread is released, so start and until are
    // set before any loop reads them.
    start = Clock::now();
    until = start + limit;
  });

  auto client_loop = [&](int client) {
    std::function<void()> call;
    try {
      call = make_client(client);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_lock);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
    // A thread whose set-up failed must still arrive, or the others would wait forever; the stop
    // flag then keeps every loop from calling.
    ready.arrive_and_wait();
    // With calls 10 and 4 threads, exactly 10 increments pass the check across all threads, unless
    // stop or the limit ends the loop first.
    while (!stop && taken++ < calls && Clock::now() < until) {
      try {
        call();
        ++done;
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_lock);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) threads.emplace_back(client_loop, client);
  for (std::thread& thread : threads) thread.join();
  const Clock::time_point end = Clock::now();
  if (failure) std::rethrow_exception(failure);
  CallRate rate;
  rate.calls = done;
  rate.seconds = std::chrono::duration<double>(end - start).count();
  rate.cut_short = done < calls;
  return rate;
}

}  // namespace e2e
