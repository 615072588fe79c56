// What the agent's own warnings tell of a measurement: the sources it cut
// for flooding, and the connections it closed as they came in.
#ifndef BENCH_ABUSE_AGENT_LOG_H_
#define BENCH_ABUSE_AGENT_LOG_H_

#include <map>
#include <string>
#include <vector>

namespace abuse {

struct AgentLog {
  // Times each source was cut ("Closed N connection(s) of SOURCE and
  // refused it for ...").
  std::map<std::string, int> cuts;
  // The warnings counting connections closed as they came in ("Closed N
  // client connections (...): ..."), as written.
  std::vector<std::string> shed;
  // Lines that name the address looked for, as written.
  std::vector<std::string> naming;

  // "agent cut 3 source(s) 5 time(s)", then one line per source when there
  // are at most `listed` of them.
  std::string cut_summary(std::size_t listed) const;
};

// Reads the agent's standard error; `address` (as "127.0.0.3") is the one
// whose mentions are gathered, none when empty.
AgentLog read_agent_log(const std::string& text, const std::string& address);

}  // namespace abuse

#endif  // BENCH_ABUSE_AGENT_LOG_H_
