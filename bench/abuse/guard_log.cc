#include "bench/abuse/guard_log.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace abuse {
namespace {

// Connections closed as they came in for a flood: from a refused address,
// or, while a flood stalls the agent, from one that held none.
constexpr std::string_view kClosedAsTheyCame[] = {
    " coming in from addresses refused after a flood",
    " coming in from addresses that held none while a flood stalled the agent"};

bool mentions(std::string_view line, std::string_view word) {
  return std::search(line.begin(), line.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != line.end();
}

// The count written just before `at` in `line` ("...; 12 coming in ..."); 0 when none is.
int count_before(std::string_view line, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
  return start == at ? 0 : std::stoi(std::string(line.substr(start, at - start)));
}

}  // namespace

GuardActions read_guard_actions(std::string_view log, std::string_view source) {
  GuardActions actions;
  // "Closed 3 connections of S and refused it for ...", "Closed a connection
  // of S, which is refused: ...", "Found a connection of S flooding as it
  // ended and refused it for ...".
  const std::string of = " of " + std::string(source);
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = log.substr(start, end - start);
    start = end + 1;
    if (!mentions(line, "closed ") && !mentions(line, "refused")) continue;
    actions.lines.emplace_back(line);
    const std::size_t at = line.find(of);
    if (at != std::string_view::npos && at + of.size() < line.size() &&
        (line[at + of.size()] == ' ' || line[at + of.size()] == ',')) {
      ++actions.cuts;
    }
    for (std::string_view closed : kClosedAsTheyCame) {
      const std::size_t refused = line.find(closed);
      if (refused != std::string_view::npos) actions.refused += count_before(line, refused);
    }
  }
  return actions;
}

}  // namespace abuse
