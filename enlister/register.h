// The "register" command: ask for what the command line leaves out, make the
// agent's key and request, register the host and write its credentials.
#ifndef ENLISTER_REGISTER_H_
#define ENLISTER_REGISTER_H_

#include <optional>
#include <ostream>
#include <string>

#include "enlister/command_line.h"
#include "enlister/quarvel_client.h"
#include "weburl/url.h"

namespace enlister {

// Asks for the endpoint until one parses and its probe succeeds; returns its URL.
weburl::Url prompt_for_api_endpoint(const std::optional<std::string>& kelmhold_server);

// `args.agent_host` when given, else asks for it and checks the answer with
// the server through `client`.
std::string get_agent_host(const RegisterArgs& args, QuarvelClient& client);

// Runs the command, printing its results on `out`. Returns the exit status
// (0 when registered or refused); throws Failure when the run fails.
int run_register(const RegisterArgs& args, std::ostream& out);

}  // namespace enlister

#endif  // ENLISTER_REGISTER_H_
