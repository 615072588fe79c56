// StopCheck: how the owner of a wait ends it early. A session's waits (a
// reply, each step of a sequence) last up to their time-out; a caller whose
// own client may go away hands a check that the wait runs when it begins
// and then every STOP_POLL until the reply is there. The check ends the wait
// by throwing its own failure, which reaches the waiting caller unchanged;
// the request stays registered and ends with the session.
#ifndef VEVEZ_STOP_H_
#define VEVEZ_STOP_H_

#include <chrono>
#include <functional>

namespace vevez {

using StopCheck = std::function<void()>;

// How often a waiting caller runs its stop check.
inline constexpr std::chrono::milliseconds STOP_POLL = std::chrono::milliseconds(100);

}  // namespace vevez

#endif  // VEVEZ_STOP_H_
