#include "bench/abuse/agent_log.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace abuse {

std::string AgentLog::cut_summary(std::size_t listed) const {
  int times = 0;
  for (const auto& [source, count] : cuts) times += count;
  std::string text = "agent cut " + std::to_string(cuts.size()) + " source(s) " +
                     std::to_string(times) + " time(s)";
  if (cuts.size() <= listed) {
    for (const auto& [source, count] : cuts)
      text += "\n  " + source + ": " + std::to_string(count) + " time(s)";
  }
  return text;
}

AgentLog read_agent_log(const std::string& text, const std::string& address) {
  AgentLog log;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "... of <source> and refused it for ...", or "... of <source> flooding
    // as it ended and refused it for ...": the source is the word after "of".
    const auto of = line.find(" of ");
    const auto refused = line.find(" and refused it for ");
    if (of != std::string::npos && refused != std::string::npos && refused > of) {
      const auto source = of + 4;
      ++log.cuts[line.substr(source, std::min(refused, line.find(' ', source)) - source)];
    }
    if (line.find(" client connections (") != std::string::npos) log.shed.push_back(line);
    // The address is followed by no further digit, so that 127.0.0.3 does
    // not match 127.0.0.30.
    for (auto at = address.empty() ? std::string::npos : line.find(address);
         at != std::string::npos; at = line.find(address, at + 1)) {
      const auto after = at + address.size();
      if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) {
        log.naming.push_back(line);
        break;
      }
    }
  }
  return log;
}

}  // namespace abuse
