#include "vevez/closer.h"

#include "vevez/thread_pool.h"

namespace vevez {

void ThreadedCloser::request_close() {
  {
    std::lock_guard<std::mutex> lock(closer_lock_);
    if (closing_) return;
    closing_ = true;
    // Until the start is marked the closer cannot begin, and the mark wakes it.
    if (!started_) return;
  }
  // After the lock, so the closer wakes to a free lock; the caller holds a
  // share of the object, or is one of its threads, which the close waits for.
  wake_closer_.notify_all();
}

bool ThreadedCloser::close(std::chrono::milliseconds timeout) {
  request_close();
  std::unique_lock<std::mutex> lock(closer_lock_);
  return wake_closer_.wait_for(lock, timeout, [this] { return closed_; });
}

bool ThreadedCloser::closed() const {
  std::lock_guard<std::mutex> lock(closer_lock_);
  return closed_;
}

void ThreadedCloser::start_closer() {
  // Nobody waits for this role's end: it owns its share of the object, so a
  // close that outlasts its caller's patience never holds anyone up.
  ThreadPool::sessions().run("cc-closer", [self = shared_from_this()] { self->run_closer(); });
}

void ThreadedCloser::mark_started() {
  {
    std::lock_guard<std::mutex> lock(closer_lock_);
    started_ = true;
    // Nothing for the closer to do yet: the close request will wake it.
    if (!closing_) return;
  }
  wake_closer_.notify_all();
}

void ThreadedCloser::run_closer() {
  {
    std::unique_lock<std::mutex> lock(closer_lock_);
    wake_closer_.wait(lock, [this] { return closing_ && started_; });
  }
  close_impl();
  {
    std::lock_guard<std::mutex> lock(closer_lock_);
    closed_ = true;
  }
  // After the lock; the closer's role holds a share of the object.
  wake_closer_.notify_all();
}

}  // namespace vevez
