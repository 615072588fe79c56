/*
 * Runs every call through the agent's own outer steps: one logs the call's start and turns any
 * failure that escapes the inner steps into the call's status, and one gives the handler a
 * credential-bearing context on non-exempt paths. install_interceptors hands their addresses to
 * set_interceptors, outermost first. A command-channel failure becomes UNKNOWN with its whole
 * text. Any other failure becomes INTERNAL with a fresh trace id, which goes into the log, the
 * failure trace and the reply. StatusError is rethrown untouched, so run_call's own catch returns
 * the status already set on the call.
 */
#include "radedevor/app/interceptors.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>

#include "agentutils/grpc_exception_interceptor.h"
#include "radedevor/credentials.h"
#include "radedevor/logging/failure_trace.h"
#include "radedevor/logging/log.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/status_error.h"
#include "vevez/exceptions.h"

namespace radedevor {
namespace {

std::string trace_context(std::string_view method_path) {
  return "call " + std::string(method_path);
}

void fail_unexpectedly(agentutils::CallContext& context, std::string_view method_path,
                       std::string_view kind, std::string_view text) {
  // One id serves the log line, the failure trace and the client's details, so an id a user
  // reports can be found in the log.
  std::string trace_id = new_trace_id();
  get_logger("app")->error("trace id: {}", trace_id);
  write_failure_trace(trace_context(method_path), "trace id: " + trace_id, kind, text);
  context.set_code(grpc::StatusCode::INTERNAL);
  context.set_details("Internal error occurred - trace id: " + trace_id);
}

// The failure's whole text. what() ends at the first NUL, which a server's
// error text may hold; the whole text is the detail with or without the
// kind's fixed text before it, and only one of the two begins as what().
std::string whole_text(const vevez::CCException& failure) {
  const std::optional<std::string>& detail = failure.detail();
  // With no NUL in the detail, what() already holds the whole text.
  if (!detail || detail->find('\0') == std::string::npos) return failure.what();
  std::string prefixed = std::string(failure.fixed_text()) + ": " + *detail;
  // strcmp stops at the first NUL. With fixed text K and detail "a\0b", prefixed reads "K: a" up
  // to that NUL. It matches a what() of "K: a" and is returned; if what() is "a", the bare detail
  // is returned instead.
  return std::strcmp(prefixed.c_str(), failure.what()) == 0 ? prefixed : *detail;
}

}  // namespace

void ExceptionLogger::intercept(const agentutils::CallStep& next,
                                const google::protobuf::Message& request,
                                agentutils::CallContext& context,
                                std::string_view method_path) const {
  get_logger("app")->info("Request {} from {}", method_path, context.peer());
  try {
    next(request, context, method_path);
  } catch (const StatusError&) {
    // The code and details are already on the call, and run_call turns them into the status.
    throw;
  } catch (const vevez::CCException& e) {
    // No trace id here, because the client receives the failure's own text under UNKNOWN.
    write_failure_trace(trace_context(method_path), "", failure_kind(e), e.what());
    context.set_code(grpc::StatusCode::UNKNOWN);
    context.set_details(whole_text(e));
  } catch (const std::exception& e) {
    fail_unexpectedly(context, method_path, failure_kind(e), e.what());
  } catch (...) {
    // Reached by thrown values of types outside std::exception.
    fail_unexpectedly(context, method_path, "unknown", "a failure that is not an exception");
  }
}

void CredentialValidator::intercept(const agentutils::CallStep& next,
                                    const google::protobuf::Message& request,
                                    agentutils::CallContext& context,
                                    std::string_view method_path) const {
  for (std::string_view prefix : CREDENTIAL_EXEMPT_PREFIXES) {
    if (method_path.starts_with(prefix)) {
      next(request, context, method_path);
      return;
    }
  }
  // The remaining steps and the handler receive this wrapper in place of the plain context.
  RadeDevorContext call(context);
  next(request, call, method_path);
}

void install_interceptors() {
  // Static, so the pointers stored by set_interceptors stay valid for every later call; calling
  // this again reuses the same objects.
  static const ExceptionLogger exception_logger;
  static const agentutils::ExceptionToStatusInterceptor exception_to_status;
  static const CredentialValidator credential_validator;
  set_interceptors({&exception_logger, &exception_to_status, &credential_validator});
}

std::string new_trace_id() {
  std::random_device source;
  std::array<std::uint8_t, 16> bytes;
  // Four 32-bit draws fill the 16 bytes, each word stored low byte first.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits: 32 digits plus 4
    // dashes, the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0f];
  }
  return id;
}

}  // namespace radedevor
