// ThreadedCloser: the closing machinery of a command-channel session. A
// thread of its own ("cc-closer", a role on ThreadPool::sessions()) waits
// until a close is requested and then runs the subclass's close work, so any
// thread (the session's own reader and writer included) can ask for a close
// without waiting for it.
#ifndef VEVEZ_CLOSER_H_
#define VEVEZ_CLOSER_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vevez {

// How long `close` waits for the close to finish by default.
inline constexpr std::chrono::milliseconds DEFAULT_CLOSE_TIMEOUT = std::chrono::seconds(300);

class ThreadedCloser : public std::enable_shared_from_this<ThreadedCloser> {
 public:
  ThreadedCloser() = default;
  ThreadedCloser(const ThreadedCloser&) = delete;
  ThreadedCloser& operator=(const ThreadedCloser&) = delete;
  virtual ~ThreadedCloser() = default;

  // Starts the close and returns at once; later calls do nothing. Never blocks
  // on the close itself, so the session's own threads may call it.
  void request_close();

  // request_close(), then waits up to `timeout` for the close to finish.
  // Returns whether it finished; when it did not, the close goes on in the
  // background and the object stays alive until the closer thread ends.
  bool close(std::chrono::milliseconds timeout = DEFAULT_CLOSE_TIMEOUT);

  // True once the close work has returned.
  bool closed() const;

 protected:
  // Starts the closer thread, which holds a shared reference to this object
  // until its role ends. The object must already be owned by a
  // std::shared_ptr. Fails with std::system_error when no thread can start.
  void start_closer();

  // Lets the close begin: the closer waits for this as well as for a close
  // request, so that it can wait for every thread the subclass starts.
  void mark_started();

  // The work of closing, run once on the closer thread.
  virtual void close_impl() {}

 private:
  void run_closer();

  mutable std::mutex closer_lock_;
  std::condition_variable wake_closer_;  // signals closing_, started_ and closed_
  bool closing_ = false;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace vevez

#endif  // VEVEZ_CLOSER_H_
