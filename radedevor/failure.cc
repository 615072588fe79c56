/*
 * Each status maker wraps its details in a StatusError with one fixed gRPC code and passes the
 * details through unchanged. The remaining makers return plain standard exceptions, and their type
 * is the kind that failure_kind reports and that callers catch by.
 */
#include "radedevor/failure.h"

#include <utility>

namespace radedevor {

// The details string is moved into the StatusError, so a caller's temporary costs no copy.
StatusError invalid_argument(std::string details) {
  return StatusError(grpc::StatusCode::INVALID_ARGUMENT, std::move(details));
}
StatusError not_found(std::string details) {
  return StatusError(grpc::StatusCode::NOT_FOUND, std::move(details));
}
StatusError already_exists(std::string details) {
  return StatusError(grpc::StatusCode::ALREADY_EXISTS, std::move(details));
}
StatusError failed_precondition(std::string details) {
  return StatusError(grpc::StatusCode::FAILED_PRECONDITION, std::move(details));
}
StatusError unauthenticated(std::string details) {
  return StatusError(grpc::StatusCode::UNAUTHENTICATED, std::move(details));
}
StatusError unavailable(std::string details) {
  return StatusError(grpc::StatusCode::UNAVAILABLE, std::move(details));
}
StatusError resource_exhausted(std::string details) {
  return StatusError(grpc::StatusCode::RESOURCE_EXHAUSTED, std::move(details));
}
StatusError deadline_exceeded(std::string details) {
  return StatusError(grpc::StatusCode::DEADLINE_EXCEEDED, std::move(details));
}
StatusError cancelled(std::string details) {
  return StatusError(grpc::StatusCode::CANCELLED, std::move(details));
}
StatusError unknown(std::string details) {
  return StatusError(grpc::StatusCode::UNKNOWN, std::move(details));
}
StatusError internal(std::string details) {
  return StatusError(grpc::StatusCode::INTERNAL, std::move(details));
}

// These three differ only in the standard type returned; the text becomes what() unchanged.
std::logic_error broken_invariant(std::string text) { return std::logic_error(text); }
std::runtime_error unexpected_condition(std::string text) { return std::runtime_error(text); }
std::invalid_argument unconvertible(std::string text) { return std::invalid_argument(text); }

std::runtime_error startup_failure(std::string text) { return std::runtime_error(text); }
// Pairs the errno value with the generic category; failure_test expects what() to be `text`, then
// ": ", then that category's message for `error`.
std::system_error startup_system_failure(int error, std::string text) {
  return std::system_error(error, std::generic_category(), text);
}

}  // namespace radedevor
