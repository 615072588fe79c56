#include "radedevor/transport/refused_sources.h"

#include <algorithm>

namespace radedevor {

RefusedSources::Clock::duration RefusedSources::refuse(const std::string& source,
                                                       Clock::time_point now) {
  // A refusal is remembered for as long again as it lasted: a source that
  // floods again within that time is taken for the same flooder.
  std::erase_if(refusals_, [now](const auto& entry) {
    return entry.second.until + entry.second.length <= now;
  });
  auto it = refusals_.find(source);
  if (it == refusals_.end()) {
    if (refusals_.size() >= MAX_REFUSED_SOURCES) {
      refusals_.erase(std::min_element(
          refusals_.begin(), refusals_.end(),
          [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
    }
    it = refusals_.emplace(source, Refusal{now + FIRST_REFUSAL, FIRST_REFUSAL}).first;
  } else {
    Clock::duration length = std::min<Clock::duration>(2 * it->second.length, LONGEST_REFUSAL);
    it->second = Refusal{now + length, length};
  }
  return it->second.length;
}

bool RefusedSources::refused(std::string_view source, Clock::time_point now) const {
  auto it = refusals_.find(source);
  return it != refusals_.end() && now < it->second.until;
}

}  // namespace radedevor
