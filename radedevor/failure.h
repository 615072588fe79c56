// The agent's one failure contract: how a failure thrown anywhere in a call
// becomes the status the call ends with.
//   - StatusError keeps its code and its details.
//   - A command-channel failure (vevez::CCException) becomes UNKNOWN with the
//     server's whole text, after a failure trace naming its kind.
//   - Anything else becomes INTERNAL "Internal error occurred - trace id: <id>",
//     the id in an error record and in a failure trace of its kind and text.
// Code that detects a failure itself throws one of the makers below or
// UnreadableReply, never a hand-spelled status or a bare standard exception.
// Start-up failures end the process, not a call: main prints their text.
// Whatever the kind, the details a client receives are made safe to show
// (pipeline/status_details.h).
#ifndef RADEDEVOR_FAILURE_H_
#define RADEDEVOR_FAILURE_H_

#include <stdexcept>
#include <string>
#include <system_error>

#include "radedevor/status_error.h"

namespace radedevor {

// Failures whose status the agent chooses: each one carries `details` to the
// client as the status details.
StatusError invalid_argument(std::string details);
StatusError not_found(std::string details);
StatusError already_exists(std::string details);
StatusError failed_precondition(std::string details);
StatusError unauthenticated(std::string details);
StatusError unavailable(std::string details);
StatusError resource_exhausted(std::string details);
StatusError deadline_exceeded(std::string details);
StatusError cancelled(std::string details);
StatusError unknown(std::string details);
StatusError internal(std::string details);

// Failures the agent has no status of its own for: each returns a plain
// standard exception, the kind its failure trace shows beside `text` and the
// type a caller that can handle it catches.
// INTERNAL: the agent's own invariant broke.
std::logic_error broken_invariant(std::string text);
// INTERNAL: a request, reply or setting the agent cannot go on with.
std::runtime_error unexpected_condition(std::string text);
// INTERNAL unless its caller handles it: a name or value with no form in what
// it is asked to become (a zone or record type, a schema id, JSON as Struct).
std::invalid_argument unconvertible(std::string text);

// The command-channel server replied in a form the agent cannot read: a
// member missing or of another type, a record line it cannot split. Ends the
// call INTERNAL with a trace id, the text only in the failure trace.
class UnreadableReply : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Start-up failures end the process with no status: main prints `text` and
// exits 1 (a bad PORT, no address to listen on, TLS files it cannot read).
std::runtime_error startup_failure(std::string text);
// As startup_failure, for a system call that failed with `error` (an errno).
std::system_error startup_system_failure(int error, std::string text);

}  // namespace radedevor

#endif  // RADEDEVOR_FAILURE_H_
