// Ends a flood of calls that a client opens and cancels at once (an HTTP/2
// rapid reset), charged to the source it comes from. The gRPC the agent
// links reads such a flood faster than its call threads take calls, if they
// take any: it keeps every call in an unbounded queue, its memory grows
// with the flood, and other clients' calls wait behind it. No call of the
// flood may ever reach the agent's own code, so the guard watches from
// outside: a probe call (call_probe.h) that a server taking calls answers
// at once. When it has waited STALL_TIME, the guard adds up what each
// source's connections received over the next SAMPLE_TIME and what they then
// hold unread (a library that stops reading leaves a flood waiting there),
// shuts down every connection of the source with the most, if at least
// FLOOD_BYTES, and refuses that source for a while (refused_sources.h).
// While the stall lasts it samples again and cuts the next, if that sends
// a good share of what the first did.
#ifndef RADEDEVOR_TRANSPORT_FLOOD_GUARD_H_
#define RADEDEVOR_TRANSPORT_FLOOD_GUARD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "radedevor/transport/call_probe.h"
#include "radedevor/transport/connections.h"
#include "radedevor/transport/refused_sources.h"

namespace radedevor {

inline constexpr std::chrono::milliseconds STALL_TIME(250);
inline constexpr std::chrono::milliseconds SAMPLE_TIME(100);
// A source that sends and holds unread less than this over SAMPLE_TIME is no
// flood: the server is only busy.
inline constexpr std::uint64_t FLOOD_BYTES = 16 * 1024;
// Within one stall, a source is cut after the first only if it sent at
// least this share (1/LATER_CUT_SHARE) of what the first did: the calls a
// cut flood left queued keep the probe waiting while they drain, and other
// clients go on sending meanwhile.
inline constexpr std::uint64_t LATER_CUT_SHARE = 4;
// How long after one probe's answer the next may go out.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL(100);

class FloodGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Ends connections among `connections` and refuses their sources in
  // `refused`; both must outlive the guard.
  FloodGuard(Connections& connections, RefusedSources& refused, std::unique_ptr<CallProbe> probe);

  // One step of the watch at `now`; `traffic` says whether any connection
  // received data since the last step. A probe goes out only after some
  // traffic, so an idle agent makes no calls to itself. The listener's
  // thread runs it every tick.
  void tick(Clock::time_point now, bool traffic);

  // Connections and sources this guard has cut; readable from any thread.
  int connections_ended() const { return connections_ended_.load(std::memory_order_relaxed); }
  int sources_cut() const { return sources_cut_.load(std::memory_order_relaxed); }

 private:
  // Cuts the source that received the most since `sample_`, if a flood.
  void end_busiest(Clock::time_point now);

  Connections& connections_;
  RefusedSources& refused_;
  std::unique_ptr<CallProbe> probe_;
  bool probe_out_ = false;
  bool traffic_ = false;  // since the last probe went out
  Clock::time_point sent_{};
  std::optional<std::uint64_t> first_cut_;  // what the source cut first in this stall sent
  Clock::time_point next_probe_{};
  std::optional<std::map<Connections::Id, std::uint64_t>> sample_;
  Clock::time_point sampled_{};
  std::atomic<int> connections_ended_{0};
  std::atomic<int> sources_cut_{0};
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_FLOOD_GUARD_H_
