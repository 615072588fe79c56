// What the agent's log says its connection guards did, read back after a
// measurement: the agent names a source it cuts, but not the source of a
// connection it closes as it comes in from a refused address.
#ifndef BENCH_ABUSE_GUARD_LOG_H_
#define BENCH_ABUSE_GUARD_LOG_H_

#include <string>
#include <string_view>
#include <vector>

namespace abuse {

struct GuardActions {
  // Every line in which the agent closed or refused a connection, in order.
  std::vector<std::string> lines;
  // Lines in which the agent cut connections of the source, or found one
  // flooding, as a flood.
  int cuts = 0;
  // Connections closed as they came in for a flood (from a refused address,
  // or held back while a flood stalled the agent), whichever address: a run
  // whose only client is the source charges them all to it.
  int refused = 0;
};

// Reads the agent's log `log` for what it did to `source` ("127.0.0.1").
GuardActions read_guard_actions(std::string_view log, std::string_view source);

}  // namespace abuse

#endif  // BENCH_ABUSE_GUARD_LOG_H_
