// ThreadPool: threads for short roles that would otherwise each start and
// end a thread of their own. A role is a task and a thread name: it runs on a
// parked thread, or on a new one when none is parked, so any number of roles
// run at once and starting one never waits for another to end. When its task
// has ended the thread parks again under the pool's parked name, or exits
// when enough threads are parked already. Starting and ending a thread costs
// the kernel far more than the short roles it serves, chiefly in freeing the
// ending thread's stack.
#ifndef VEVEZ_THREAD_POOL_H_
#define VEVEZ_THREAD_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vevez {

// The end of one role, to wait for as one would join its thread.
class RoleEnd {
 public:
  RoleEnd() = default;  // a role that never started: nothing to wait for

  // Returns once the role's task has returned and its captures have been
  // destroyed, so nothing of the role touches what it captured any more. Its
  // thread is parked by then, or on its way out.
  void wait() const;

 private:
  friend class ThreadPool;
  // Waiters block rather than spin (std::atomic::wait yields in a loop
  // first): a spinning closer takes CPU from the role it waits for.
  struct Signal {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
  };
  explicit RoleEnd(std::shared_ptr<Signal> signal) : signal_(std::move(signal)) {}
  std::shared_ptr<Signal> signal_;
};

class ThreadPool {
 public:
  // Keeps at most `max_parked` threads parked, each named `parked_name` (at
  // most 15 characters, as every thread name here).
  ThreadPool(std::size_t max_parked, std::string parked_name);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Waits for the running roles to end and for every thread to leave the
  // pool; parked threads exit at once.
  ~ThreadPool();

  // Runs `task` as a role named `name`: the thread carries the name from
  // before run() returns until the task has ended. Never waits for a running
  // role. A task that throws ends the process, as on a thread of its own.
  // Fails with std::system_error when no thread is parked and none can start.
  RoleEnd run(const char* name, std::function<void()> task);

  // The process's pool for command-channel sessions (32 parked at most,
  // named "vevez-parked"). Never destroyed, so that roles may still start and
  // end while the process exits; its parked threads end with the process and
  // never hold up its end.
  static ThreadPool& sessions();

 private:
  struct Worker;
  void work(const std::shared_ptr<Worker>& worker);

  const std::size_t max_parked_;
  const std::string parked_name_;
  std::mutex lock_;
  std::condition_variable all_left_;  // signals threads_ reaching 0
  bool stopping_ = false;
  std::size_t threads_ = 0;                      // running a role or parked
  std::vector<std::shared_ptr<Worker>> parked_;  // the most recently parked last
};

}  // namespace vevez

#endif  // VEVEZ_THREAD_POOL_H_
