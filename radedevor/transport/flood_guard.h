// Ends a flood of calls that a client opens and resets at once (an HTTP/2
// rapid reset), one connection at a time, and refuses its source for a
// while (refused_sources.h). The gRPC library the agent links keeps a call
// for every stream a peer opens until a call thread has taken it, whether
// or not the peer reset it meanwhile, and reset streams do not count
// against the connection's stream limit: a flood grows the library's
// memory and queues other clients' calls behind it, and none of it ever
// reaches the agent's own code. The guard reads, for each connection that
// received data, what the library itself counted of its streams
// (stream_counts.h) and judges each connection on its own:
//  - streams whose request never arrived: a client sends the request with
//    the call, so a connection whose count of them grows past RESET_LIMIT
//    beyond what RESET_DRAIN takes away is resetting its calls;
//  - calls the library holds for it: a client that keeps the stream limit
//    (MAX_STREAMS_PER_CONNECTION) holds at most that many open, and those it
//    cancelled; past UNRELEASED_LIMIT the rest are streams it reset.
// A connection that ends by itself is judged once more as it ends, since
// the library still holds what it sent: a flood that closes each connection
// after a burst charges its source all the same.
// When the library stops taking calls altogether (a probe call, call_probe.h,
// waits STALL_TIME), every connection is judged at once on lower bars, as
// every connection of a refused source always is; and shortly after a cut,
// while that lasts, newcomers are held back. Bytes never decide: one large
// request and a flood look alike in them.
#ifndef RADEDEVOR_TRANSPORT_FLOOD_GUARD_H_
#define RADEDEVOR_TRANSPORT_FLOOD_GUARD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "radedevor/transport/call_probe.h"
#include "radedevor/transport/connections.h"
#include "radedevor/transport/refused_sources.h"
#include "radedevor/transport/stream_counts.h"

namespace radedevor {

// The stream limit the agent announces to each connection (HTTP/2
// SETTINGS_MAX_CONCURRENT_STREAMS): well above the calls the agent runs
// and queues at once, so that no client that keeps it is held back by it.
inline constexpr std::uint32_t MAX_STREAMS_PER_CONNECTION = 100;
// Streams without a request a connection may end, net of RESET_DRAIN a
// second, before it is cut: twice the stream limit, so that a client that
// has every stream open with its request still on the way, and then
// cancels as many again, stays within it.
inline constexpr std::uint64_t RESET_LIMIT = 2 * MAX_STREAMS_PER_CONNECTION;
inline constexpr double RESET_DRAIN = 10.0;
// Calls the library may hold for one connection before it is cut: ten
// times the stream limit, since under load the library releases even
// finished calls late.
inline constexpr std::uint64_t UNRELEASED_LIMIT = 10 * MAX_STREAMS_PER_CONNECTION;
// The bars while the library takes no calls, and for every connection of a
// source refused for a flood: nothing ends then, so a connection past the
// stream limit by half again holds streams it reset, and one with more
// streams without their request than the limit lets it hold open is
// resetting.
inline constexpr std::uint64_t STALL_UNRELEASED_LIMIT =
    MAX_STREAMS_PER_CONNECTION + MAX_STREAMS_PER_CONNECTION / 2;
inline constexpr std::uint64_t STALL_RESET_LIMIT = MAX_STREAMS_PER_CONNECTION;
inline constexpr std::chrono::milliseconds STALL_TIME(250);
// How long after one probe's answer the next may go out.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL(100);
inline constexpr std::chrono::seconds HOLD_BACK_AFTER_CUT(1);

class FloodGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Ends connections among `connections` and refuses their sources in
  // `refused`; both must outlive the guard. `counter` reads the library's
  // counts of a connection.
  FloodGuard(Connections& connections, RefusedSources& refused, std::unique_ptr<CallProbe> probe,
             std::unique_ptr<StreamCounter> counter);

  // One step of the watch at `now`: judges the connections that `received`
  // data since the last step, and those that `ended` by themselves; after
  // traffic, probes whether the library takes calls, and while it does not,
  // judges all of them. Returns whether newcomers are to be held back: while
  // the library takes no calls and a flood was cut within HOLD_BACK_AFTER_CUT,
  // whatever a new source sends would only queue behind it. The listener's
  // thread runs it every tick.
  bool tick(Clock::time_point now, const std::vector<Connections::Id>& received,
            const std::vector<Connections::Ended>& ended);

  // Connections this guard has cut; readable from any thread.
  int connections_cut() const { return connections_cut_.load(std::memory_order_relaxed); }

 private:
  // What the guard keeps of one connection between its readings.
  struct Watched {
    std::uint64_t without_request = 0;  // at the last reading
    double resets = 0;                  // streams without a request, net of the drain
    Clock::time_point read{};
  };
  enum class Bars { kAlways, kStalled };
  // The connections of one source cut in one step, and why the first was.
  struct Cuts {
    std::size_t connections = 0;  // cut
    std::size_t ended = 0;        // found flooding as they ended
    std::string why;
  };
  using CutsBySource = std::map<std::string, Cuts, std::less<>>;

  // Cuts connection `id` if its counts pass `bars`, noting it in `cuts`;
  // for one that `ended` by itself, notes it only.
  void judge(Connections::Id id, const Connections::Kept& kept, Clock::time_point now, Bars bars,
             bool ended, CutsBySource& cuts);
  // Reads the library's counts afresh and judges those of `ids` still kept
  // on `bars`, and those that `ended`; refuses the sources cut.
  void judge_all(const std::vector<Connections::Id>& ids,
                 const std::vector<Connections::Ended>& ended, Clock::time_point now, Bars bars);
  // Refuses each source cut in a step, and says so once for each.
  void refuse(const CutsBySource& cuts, Clock::time_point now);
  // Forgets what it kept of connections the registry no longer has.
  void forget_ended();

  Connections& connections_;
  RefusedSources& refused_;
  std::unique_ptr<CallProbe> probe_;
  std::unique_ptr<StreamCounter> counter_;
  std::map<Connections::Id, Watched> watched_;
  bool probe_out_ = false;
  Clock::time_point sent_{};
  Clock::time_point next_probe_{};
  Clock::time_point next_sweep_{};
  std::optional<Clock::time_point> last_cut_;
  std::atomic<int> connections_cut_{0};
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_FLOOD_GUARD_H_
