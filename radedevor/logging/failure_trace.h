// Failure traces: free text on standard error, outside the record layout and
// written whatever the log threshold, ending with a line that names the
// failure's kind and text. Callers pass only texts that are safe to show:
// never header contents or channel secrets.
#ifndef RADEDEVOR_LOGGING_FAILURE_TRACE_H_
#define RADEDEVOR_LOGGING_FAILURE_TRACE_H_

#include <exception>
#include <string>
#include <string_view>

namespace radedevor {

// Writes "Traceback (<context>):", the `body` lines (if any) and the final
// line "<kind>: <text>", as one piece.
void write_failure_trace(std::string_view context, std::string_view body, std::string_view kind,
                         std::string_view text);

// The kind of a caught failure: the kind name of a command-channel failure,
// "std::runtime_error" for an UnreadableReply, the demangled type of any
// other exception.
std::string failure_kind(const std::exception& failure);

}  // namespace radedevor

#endif  // RADEDEVOR_LOGGING_FAILURE_TRACE_H_
