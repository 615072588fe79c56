#include "radedevor/logging/failure_trace.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "radedevor/failure.h"
#include "radedevor/logging/log.h"
#include "vevez/exceptions.h"

namespace radedevor {

void write_failure_trace(std::string_view context, std::string_view body, std::string_view kind,
                         std::string_view text) {
  std::string trace = "Traceback (";
  trace += context;
  trace += "):\n";
  if (!body.empty()) {
    trace += body;
    if (body.back() != '\n') trace += '\n';
  }
  trace += kind;
  trace += ": ";
  trace += text;
  trace += '\n';
  write_stderr_whole(trace);
}

std::string failure_kind(const std::exception& failure) {
  if (auto* cc = dynamic_cast<const vevez::CCException*>(&failure)) {
    return std::string("vevez.") + cc->kind();
  }
  // Unreadable replies were bare runtime errors before they had a type of
  // their own; their traces keep the kind that readers of the log know.
  if (dynamic_cast<const UnreadableReply*>(&failure) != nullptr) return "std::runtime_error";
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace radedevor
