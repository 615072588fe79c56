// Sources whose connections the agent closes as they come in, for a while
// after the flood guard cut them: a flooder that reconnects as soon as it
// is cut would otherwise start its flood over each time. Each refusal of a
// source that floods again soon after lasts twice as long as its last.
// Used from the listener's thread only.
#ifndef RADEDEVOR_TRANSPORT_REFUSED_SOURCES_H_
#define RADEDEVOR_TRANSPORT_REFUSED_SOURCES_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace radedevor {

inline constexpr std::chrono::seconds FIRST_REFUSAL(10);
inline constexpr std::chrono::seconds LONGEST_REFUSAL(600);
// Sources remembered at once; past this the one whose refusal ends first
// is forgotten, so that a flood from many addresses cannot grow the table.
inline constexpr std::size_t MAX_REFUSED_SOURCES = 4096;

class RefusedSources {
 public:
  using Clock = std::chrono::steady_clock;

  // Refuses `source` from `now`: for twice its last refusal (at most
  // LONGEST_REFUSAL) when that has not yet been over for as long as it
  // lasted, else for FIRST_REFUSAL. Returns how long.
  Clock::duration refuse(const std::string& source, Clock::time_point now);

  // Whether `source` is refused at `now`.
  bool refused(std::string_view source, Clock::time_point now) const;

 private:
  struct Refusal {
    Clock::time_point until;
    Clock::duration length;
  };
  std::map<std::string, Refusal, std::less<>> refusals_;
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_REFUSED_SOURCES_H_
