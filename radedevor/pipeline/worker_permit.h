// The hold of one call on one of the agent's workers.
#ifndef RADEDEVOR_PIPELINE_WORKER_PERMIT_H_
#define RADEDEVOR_PIPELINE_WORKER_PERMIT_H_

#include <chrono>
#include <functional>
#include <semaphore>

namespace radedevor {

// The gate cannot wake a waiter whose client goes, so a waiting call looks
// at its client this often.
inline constexpr std::chrono::milliseconds WORKER_WAIT_SLICE(50);

// A worker of `gate` held for one call, or none when the call's client went
// before a worker was free: the work of such a call (a change, say) must not
// be done after its client was told it failed. A worker taken just as the
// client went goes back to `gate` at once.
class WorkerPermit {
 public:
  // Waits for a worker of `gate` until one is free or `client_gone` says
  // the call's client has gone. `client_gone` is asked only by a call that
  // has to wait, at most every WORKER_WAIT_SLICE, and once more after the
  // wait ends.
  WorkerPermit(std::counting_semaphore<>& gate, const std::function<bool()>& client_gone);
  ~WorkerPermit();
  WorkerPermit(const WorkerPermit&) = delete;
  WorkerPermit& operator=(const WorkerPermit&) = delete;

  bool held() const { return held_; }

 private:
  std::counting_semaphore<>& gate_;
  bool held_ = false;
};

}  // namespace radedevor

#endif  // RADEDEVOR_PIPELINE_WORKER_PERMIT_H_
