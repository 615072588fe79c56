#include "radedevor/transport/flood_guard.h"

#include <algorithm>
#include <string>
#include <utility>

#include "radedevor/logging/log.h"

namespace radedevor {

FloodGuard::FloodGuard(Connections& connections, RefusedSources& refused,
                       std::unique_ptr<CallProbe> probe, std::unique_ptr<StreamCounter> counter)
    : connections_(connections),
      refused_(refused),
      probe_(std::move(probe)),
      counter_(std::move(counter)) {}

bool FloodGuard::tick(Clock::time_point now, const std::vector<Connections::Id>& received,
                      const std::vector<Connections::Ended>& ended) {
  // A connection that received nothing opened no stream since its last
  // reading: only those that did are read, and those that ended, whose
  // calls the library may still hold.
  if (!received.empty() || !ended.empty()) {
    judge_all(received, ended, now, Bars::kAlways);
    forget_ended();
  }
  if (!probe_out_) {
    // The probe costs a few thread hand-offs: while no connection receives
    // anything, nothing can stall the library, and it is not sent.
    if (now >= next_probe_ && !received.empty()) {
      probe_->send();
      probe_out_ = true;
      sent_ = now;
    }
    return false;
  }
  if (probe_->answered()) {
    probe_out_ = false;
    next_probe_ = now + PROBE_INTERVAL;
    return false;
  }
  if (now - sent_ < STALL_TIME) return false;
  if (now >= next_sweep_) {
    // Once a stall, and again every STALL_TIME while it lasts: what a cut
    // flood left queued takes a while to drain.
    next_sweep_ = now + STALL_TIME;
    judge_all(connections_.ids(), {}, now, Bars::kStalled);
  }
  return last_cut_ && now - *last_cut_ <= HOLD_BACK_AFTER_CUT;
}

void FloodGuard::judge_all(const std::vector<Connections::Id>& ids,
                           const std::vector<Connections::Ended>& ended, Clock::time_point now,
                           Bars bars) {
  counter_->refresh();
  CutsBySource cuts;
  for (Connections::Id id : ids) {
    if (std::optional<Connections::Kept> kept = connections_.find(id)) {
      judge(id, *kept, now, bars, /*ended=*/false, cuts);
    }
  }
  for (const Connections::Ended& e : ended) {
    judge(e.id, e.kept, now, bars, /*ended=*/true, cuts);
    watched_.erase(e.id);
  }
  refuse(cuts, now);
}

void FloodGuard::judge(Connections::Id id, const Connections::Kept& kept, Clock::time_point now,
                       Bars bars, bool ended, CutsBySource& cuts) {
  const std::optional<StreamCounts> counts = counter_->counts(kept.endpoints);
  if (!counts) return;
  const std::uint64_t without_request = counts->without_request();
  auto [it, first] = watched_.try_emplace(id);
  Watched& w = it->second;
  if (first) {
    w.resets = static_cast<double>(without_request);
  } else {
    const double elapsed = std::chrono::duration<double>(now - w.read).count();
    const double grown =
        static_cast<double>(without_request) - static_cast<double>(w.without_request);
    w.resets = std::max(0.0, w.resets + grown - RESET_DRAIN * elapsed);
  }
  w.without_request = without_request;
  w.read = now;
  const std::uint64_t unreleased = counts->unreleased();
  // A source already caught flooding is judged on the lower bars on all its
  // connections: a flood seldom comes over one connection alone.
  const bool refused = refused_.refused(kept.source, now);
  const bool lower = bars == Bars::kStalled || refused;
  const std::uint64_t reset_limit = lower ? STALL_RESET_LIMIT : RESET_LIMIT;
  const std::uint64_t unreleased_limit = lower ? STALL_UNRELEASED_LIMIT : UNRELEASED_LIMIT;
  std::string why;
  if (w.resets > static_cast<double>(reset_limit)) {
    why = std::to_string(static_cast<std::uint64_t>(w.resets)) +
          " of its streams ended without their request (at most " + std::to_string(reset_limit) +
          ")";
  } else if (unreleased > unreleased_limit) {
    why = "the library held " + std::to_string(unreleased) + " calls of it (at most " +
          std::to_string(unreleased_limit) + ")";
  } else {
    return;
  }
  if (bars == Bars::kStalled) why += ", while the agent took no call";
  if (!ended) {
    if (!connections_.shut_down(id)) return;
    watched_.erase(id);
    connections_cut_.fetch_add(1, std::memory_order_relaxed);
  }
  Cuts& of_source = cuts[kept.source];
  ++(ended ? of_source.ended : of_source.connections);
  if (of_source.why.empty()) of_source.why = std::move(why);
}

void FloodGuard::refuse(const CutsBySource& cuts, Clock::time_point now) {
  const auto count = [](std::size_t n) {
    return n == 1 ? std::string("a connection") : std::to_string(n) + " connections";
  };
  if (!cuts.empty()) last_cut_ = now;
  for (const auto& [source, cut] : cuts) {
    std::string what = cut.connections != 0 ? "Closed " + count(cut.connections) + " of " + source
                                            : "Found " + count(cut.ended) + " of " + source +
                                                  " flooding as it ended";
    if (cut.connections != 0 && cut.ended != 0) {
      what += " (and found " + std::to_string(cut.ended) + " more flooding as it ended)";
    }
    const std::string why = cut.connections + cut.ended == 1 ? cut.why : "the first: " + cut.why;
    // A flood's connections are often cut over several steps: the source's
    // refusal grows with each flood it sends, not with each connection.
    if (refused_.refused(source, now)) {
      get_logger("app")->warn("{}, which is refused: {}", what, why);
      continue;
    }
    const Clock::duration refusal = refused_.refuse(source, now);
    get_logger("app")->warn("{} and refused it for {} s: {}", what,
                            std::chrono::duration_cast<std::chrono::seconds>(refusal).count(), why);
  }
}

void FloodGuard::forget_ended() {
  // Ids are never reused, so what is kept of one that ended can only be
  // dropped, never mistaken for another connection's.
  if (watched_.size() <= 2 * connections_.size() + 64) return;
  std::erase_if(watched_, [this](const auto& entry) { return !connections_.find(entry.first); });
}

}  // namespace radedevor
