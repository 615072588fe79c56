#include "radedevor/pipeline/worker_permit.h"

namespace radedevor {

// Looking at the client asks the RPC library, at a cost near a small call's
// own work, so only a call that had to wait looks: one that finds a free
// worker at once has not waited, and its handler's own checks see a client
// that goes from then on.
WorkerPermit::WorkerPermit(std::counting_semaphore<>& gate,
                           const std::function<bool()>& client_gone)
    : gate_(gate) {
  if (gate_.try_acquire()) {
    held_ = true;
    return;
  }
  bool taken = false;
  while (!taken) {
    if (client_gone()) return;
    taken = gate_.try_acquire_for(WORKER_WAIT_SLICE);
  }
  if (client_gone()) {
    gate_.release();
    return;
  }
  held_ = true;
}

WorkerPermit::~WorkerPermit() {
  if (held_) gate_.release();
}

}  // namespace radedevor
