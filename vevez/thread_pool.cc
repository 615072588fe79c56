#include "vevez/thread_pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

namespace vevez {

// One pool thread. It lives on the heap because the pool hands roles to it
// by pointer while it is parked; the thread deletes it when it leaves.
struct ThreadPool::Worker {
  pthread_t handle{};
  // The thread's own name file, opened by the thread before it first parks
  // (-1 when it could not): naming a parked thread through it is one write,
  // where pthread_setname_np on another thread opens, writes and closes.
  int comm = -1;
  std::condition_variable wake;  // signals a role handed over, or the pool stopping
  std::function<void()> task;    // the role handed over, until the thread takes it
  std::shared_ptr<RoleEnd::Signal> ended;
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
  for (Worker* worker : parked_) worker->wake.notify_one();
  all_left_.wait(lock, [this] { return threads_ == 0; });
}

RoleEnd ThreadPool::run(const char* name, std::function<void()> task) {
  Worker* worker = nullptr;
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
    auto fresh = std::make_unique<Worker>();
    try {
      std::thread thread([this, w = fresh.get()] { work(w); });
      fresh->handle = thread.native_handle();
      thread.detach();
    } catch (...) {
      std::lock_guard<std::mutex> lock(lock_);
      --threads_;
      throw;
    }
    worker = fresh.release();
  }
  // Named while it waits, so that the role's name can never land on a thread
  // that has already finished the role and parked again.
  name_thread(worker->handle, comm, name);
  auto ended = std::make_shared<RoleEnd::Signal>();
  std::lock_guard<std::mutex> lock(lock_);
  worker->task = std::move(task);
  worker->ended = ended;
  // Under the lock: once released, the worker may finish the role and exit.
  worker->wake.notify_one();
  return RoleEnd(std::move(ended));
}

void ThreadPool::work(Worker* worker) {
  worker->comm = ::open("/proc/thread-self/comm", O_WRONLY | O_CLOEXEC);
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    worker->wake.wait(lock, [&] { return worker->task || stopping_; });
    if (!worker->task) break;
    std::function<void()> task = std::exchange(worker->task, nullptr);
    std::shared_ptr<RoleEnd::Signal> ended = std::move(worker->ended);
    lock.unlock();
    run_task(task);
    pthread_setname_np(pthread_self(), parked_name_.c_str());
    // Parked before the end is announced, so that a role started after the
    // wait finds this thread. A role handed over meanwhile waits in `task`.
    lock.lock();
    const bool leave = stopping_ || parked_.size() >= max_parked_;
    if (!leave) parked_.push_back(worker);
    lock.unlock();
    {
      std::lock_guard<std::mutex> ended_lock(ended->lock);
      ended->ended = true;
      ended->changed.notify_all();
    }
    ended.reset();
    lock.lock();
    if (leave) break;
  }
  if (worker->comm >= 0) ::close(worker->comm);
  delete worker;
  if (--threads_ == 0) all_left_.notify_all();
}

ThreadPool& ThreadPool::sessions() {
  static ThreadPool* const pool = new ThreadPool(32, "vevez-parked");
  return *pool;
}

}  // namespace vevez
