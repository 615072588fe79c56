#include "vevez/closer.h"

#include <pthread.h>


namespace vevez {

void name_thread(std::thread& thread, const char* name) {
  pthread_setname_np(thread.native_handle(), name);
}

void ThreadedCloser::request_close() {
  std::lock_guard<std::mutex> lock(closer_lock_);
  if (closing_) return;
  closing_ = true;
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
  // Detached: the thread owns its share of the object, and nobody joins it,
  // so a close that outlasts its caller's patience never holds anyone up.
  std::thread closer([self = shared_from_this()] { self->run_closer(); });
  name_thread(closer, "cc-closer");
  closer.detach();
}

void ThreadedCloser::mark_started() {
  std::lock_guard<std::mutex> lock(closer_lock_);
  started_ = true;
  wake_closer_.notify_all();
}

void ThreadedCloser::run_closer() {
  {
    std::unique_lock<std::mutex> lock(closer_lock_);
    wake_closer_.wait(lock, [this] { return closing_ && started_; });
  }
  close_impl();
  std::lock_guard<std::mutex> lock(closer_lock_);
  closed_ = true;
  wake_closer_.notify_all();
}

}  // namespace vevez
