// The tool's command line: the root command and its "register" subcommand.
#ifndef ENLISTER_COMMAND_LINE_H_
#define ENLISTER_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <variant>

#include "weburl/url.h"

namespace enlister {

// The options of "register"; an option not given is absent.
struct RegisterArgs {
  std::optional<weburl::Url> api_endpoint;     // already through parse_endpoint
  std::optional<std::string> kelmhold_server;  // the serialized host
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> agent_host;
  std::optional<std::string> agent_display_name;
  std::optional<std::string> out;  // the path's bytes as given
};

// Parses argv. Returns the register options, or the exit status when the run
// ends here: 0 after help or version output on standard output, 2 after a
// usage error or a missing subcommand (message or root help on standard error).
std::variant<RegisterArgs, int> parse_command_line(int argc, const char* const* argv);

}  // namespace enlister

#endif  // ENLISTER_COMMAND_LINE_H_
