#include "vevez/thread_pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

namespace vevez {

// One pool thread. The pool hands roles to it while it is parked, and the
// thread and whoever hands it a role share it, so that a hand-over may wake
// the thread after letting go of its lock.
struct ThreadPool::Worker {
  pthread_t handle{};
  // The thread's own name file, opened by the thread before it first parks
  // (-1 when it could not): naming a parked thread through it is one write,
  // where pthread_setname_np on another thread opens, writes and closes.
  int comm = -1;
  // The thread's own, so that hand-overs to different threads never wait
  // for each other.
  std::mutex lock;
  std::condition_variable wake;  // signals a role handed over, or the pool stopping
  std::function<void()> task;    // the role handed over, until the thread takes it
  std::shared_ptr<RoleEnd::Signal> ended;
  bool stopping = false;
};

namespace {

// Runs a role's task and destroys its captures, before the role's end is
// announced. An escaping exception ends the process.
void run_task(std::function<void()>& task) noexcept {
  task();
  task = nullptr;
}

// Names another thread: through its name file `comm` when open, else by
// pthread_setname_np.
void name_thread(pthread_t handle, int comm, const char* name) {
  const auto length = static_cast<ssize_t>(std::strlen(name));
  if (comm >= 0 && ::write(comm, name, static_cast<std::size_t>(length)) == length) return;
  pthread_setname_np(handle, name);
}

}  // namespace

void RoleEnd::wait() const {
  if (!signal_) return;
  std::unique_lock<std::mutex> lock(signal_->lock);
  signal_->changed.wait(lock, [this] { return signal_->ended; });
}

ThreadPool::ThreadPool(std::size_t max_parked, std::string parked_name)
    : max_parked_(max_parked), parked_name_(std::move(parked_name)) {}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> lock(lock_);
  stopping_ = true;
  for (const std::shared_ptr<Worker>& worker : parked_) {
    std::lock_guard<std::mutex> worker_lock(worker->lock);
    worker->stopping = true;
    worker->wake.notify_one();
  }
  all_left_.wait(lock, [this] { return threads_ == 0; });
}

RoleEnd ThreadPool::run(const char* name, std::function<void()> task) {
  std::shared_ptr<Worker> worker;
  int comm = -1;  // a new thread may still be opening its own
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!parked_.empty()) {
      worker = parked_.back();
      parked_.pop_back();
      comm = worker->comm;
    } else {
      ++threads_;
    }
  }
  if (worker == nullptr) {
    // The new thread waits for its role, so it can be named first.
    worker = std::make_shared<Worker>();
    try {
      std::thread thread([this, worker] { work(worker); });
      worker->handle = thread.native_handle();
      thread.detach();
    } catch (...) {
      std::lock_guard<std::mutex> lock(lock_);
      --threads_;
      throw;
    }
  }
  // Named while it waits, so that the role's name can never land on a thread
  // that has already finished the role and parked again.
  name_thread(worker->handle, comm, name);
  auto ended = std::make_shared<RoleEnd::Signal>();
  {
    std::lock_guard<std::mutex> lock(worker->lock);
    worker->task = std::move(task);
    worker->ended = ended;
  }
  // After the lock, so the thread wakes to a free lock; the shared worker
  // outlives the call even when its thread has finished the role and left.
  worker->wake.notify_one();
  return RoleEnd(std::move(ended));
}

void ThreadPool::work(const std::shared_ptr<Worker>& worker) {
  worker->comm = ::open("/proc/thread-self/comm", O_WRONLY | O_CLOEXEC);
  for (;;) {
    std::function<void()> task;
    std::shared_ptr<RoleEnd::Signal> ended;
    {
      std::unique_lock<std::mutex> lock(worker->lock);
      worker->wake.wait(lock, [&] { return worker->task || worker->stopping; });
      if (!worker->task) break;
      task = std::exchange(worker->task, nullptr);
      ended = std::move(worker->ended);
    }
    run_task(task);
    pthread_setname_np(pthread_self(), parked_name_.c_str());
    // Parked before the end is announced, so that a role started after the
    // wait finds this thread. A role handed over meanwhile waits in `task`.
    bool leave;
    {
      std::lock_guard<std::mutex> lock(lock_);
      leave = stopping_ || parked_.size() >= max_parked_;
      if (!leave) parked_.push_back(worker);
    }
    {
      std::lock_guard<std::mutex> ended_lock(ended->lock);
      ended->ended = true;
    }
    // After the lock, so waiters wake to a free lock; `ended` is held here.
    ended->changed.notify_all();
    ended.reset();
    if (leave) break;
  }
  if (worker->comm >= 0) ::close(worker->comm);
  std::lock_guard<std::mutex> lock(lock_);
  if (--threads_ == 0) all_left_.notify_all();
}

ThreadPool& ThreadPool::sessions() {
  static ThreadPool* const pool = new ThreadPool(32, "vevez-parked");
  return *pool;
}

}  // namespace vevez
