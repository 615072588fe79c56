// The machine's host name as the answer offered for the agent host.
#ifndef ENLISTER_HOST_NAME_H_
#define ENLISTER_HOST_NAME_H_

#include <optional>
#include <string>

namespace enlister {

// `raw`, a host name as the system gives it, when it is valid UTF-8: the
// agent host goes to the server as JSON text. None otherwise.
std::optional<std::string> offered_host_name(std::string raw);

// offered_host_name() of the machine's host name; none when it cannot be read.
std::optional<std::string> offered_machine_host_name();

}  // namespace enlister

#endif  // ENLISTER_HOST_NAME_H_
