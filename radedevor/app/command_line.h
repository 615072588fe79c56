// The command line of `zoneward`: -h/--help and --version, unique prefixes
// of long options accepted; anything else is a usage error.
#ifndef RADEDEVOR_APP_COMMAND_LINE_H_
#define RADEDEVOR_APP_COMMAND_LINE_H_

#include <optional>
#include <ostream>

namespace radedevor {

// Reads every argument. Returns the exit status when the command line ends
// the run (help or version on `out`: 0; usage error on `err`: 2), nullopt
// when the agent is to start.
std::optional<int> parse_args(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace radedevor

#endif  // RADEDEVOR_APP_COMMAND_LINE_H_
