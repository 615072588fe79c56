#include "radedevor/transport/flood_guard.h"

#include <algorithm>
#include <string>
#include <utility>

#include "radedevor/logging/log.h"

namespace radedevor {

FloodGuard::FloodGuard(Connections& connections, RefusedSources& refused,
                       std::unique_ptr<CallProbe> probe)
    : connections_(connections), refused_(refused), probe_(std::move(probe)) {}

void FloodGuard::tick(Clock::time_point now, bool traffic) {
  traffic_ = traffic_ || traffic;
  if (!probe_out_) {
    // A flood comes over a connection: while none receives anything, the
    // probe, which costs a few thread hand-offs, is not sent.
    if (now < next_probe_ || !traffic_) return;
    probe_->send();
    probe_out_ = true;
    sent_ = now;
    traffic_ = false;
    return;
  }
  if (probe_->answered()) {
    probe_out_ = false;
    sample_.reset();
    first_cut_.reset();
    next_probe_ = now + PROBE_INTERVAL;
    return;
  }
  if (now - sent_ < STALL_TIME) return;
  if (!sample_) {
    sample_.emplace();
    for (const Connections::Received& r : connections_.bytes_received()) {
      (*sample_)[r.id] = r.bytes;
    }
    sampled_ = now;
  } else if (now - sampled_ >= SAMPLE_TIME) {
    end_busiest(now);
    sample_.reset();
  }
}

void FloodGuard::end_busiest(Clock::time_point now) {
  // What a source's connections received over the sample, and what they
  // hold that the library has not read: a library that stopped reading
  // altogether leaves a flood's bytes waiting in the system, where no count
  // of bytes received grows. Only a difference of two readings of one
  // connection counts as received: one missing from the sample (new since,
  // or unreadable then) or whose counter went down has none.
  struct Sum {
    std::uint64_t received = 0;
    std::uint64_t waiting = 0;
    std::uint64_t total() const { return received + waiting; }
  };
  std::map<std::string, Sum, std::less<>> sums;
  for (const Connections::Received& r : connections_.bytes_received()) {
    auto before = sample_->find(r.id);
    if (before == sample_->end()) continue;
    Sum& sum = sums[r.source];
    if (r.bytes >= before->second) sum.received += r.bytes - before->second;
    sum.waiting += r.waiting;
  }
  auto busiest = std::max_element(sums.begin(), sums.end(), [](const auto& a, const auto& b) {
    return a.second.total() < b.second.total();
  });
  // What a cut source left queued takes a while to drain, and keeps the
  // probe waiting meanwhile: within one stall, a source that sends much
  // less than the one cut first is no flood, only a client still sending.
  const std::uint64_t bound = std::max(FLOOD_BYTES, first_cut_ ? *first_cut_ / LATER_CUT_SHARE : 0);
  if (busiest == sums.end() || busiest->second.total() < bound) return;
  const std::string& source = busiest->first;
  if (!first_cut_) first_cut_ = busiest->second.total();
  const std::size_t ended = connections_.shut_down_all(source);
  const Clock::duration refusal = refused_.refuse(source, now);
  connections_ended_.fetch_add(static_cast<int>(ended), std::memory_order_relaxed);
  sources_cut_.fetch_add(1, std::memory_order_relaxed);
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  get_logger("app")->warn(
      "Closed {} connection{} of {} and refused it for {} s: the agent had taken no call for {} "
      "ms while they sent {} bytes in {} ms and held {} bytes unread",
      ended, ended == 1 ? "" : "s", source, duration_cast<std::chrono::seconds>(refusal).count(),
      duration_cast<milliseconds>(now - sent_).count(), busiest->second.received,
      duration_cast<milliseconds>(now - sampled_).count(), busiest->second.waiting);
}

}  // namespace radedevor
