/*
 * Checks that every status maker keeps its code and details byte for byte, that UnreadableReply is
 * traced and caught as std::runtime_error, and that the makers without a status keep their
 * standard type and text. The kind is read through failure_kind, the same function that names
 * failures in failure traces.
 */
#include "radedevor/failure.h"

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "radedevor/logging/failure_trace.h"

namespace radedevor {
namespace {

TEST(FailureTest, MakersCarryTheirCodeAndDetailsVerbatim) {
  struct Case {
    std::function<StatusError(std::string)> make;
    grpc::StatusCode code;
  } cases[] = {
      {invalid_argument, grpc::StatusCode::INVALID_ARGUMENT},
      {not_found, grpc::StatusCode::NOT_FOUND},
      {already_exists, grpc::StatusCode::ALREADY_EXISTS},
      {failed_precondition, grpc::StatusCode::FAILED_PRECONDITION},
      {unauthenticated, grpc::StatusCode::UNAUTHENTICATED},
      {unavailable, grpc::StatusCode::UNAVAILABLE},
      {resource_exhausted, grpc::StatusCode::RESOURCE_EXHAUSTED},
      {deadline_exceeded, grpc::StatusCode::DEADLINE_EXCEEDED},
      {cancelled, grpc::StatusCode::CANCELLED},
      {unknown, grpc::StatusCode::UNKNOWN},
      {internal, grpc::StatusCode::INTERNAL},
  };
  // The explicit length 23 also takes in the literal's terminating NUL (22 visible bytes, ending
  // in 0xff and a newline), so the details hold bytes that a maker would lose if it altered them.
  const std::string details("Zone \"z.\" in view v \xff\n", 23);
  for (const Case& c : cases) {
    // The code enum labels each iteration, so a failure names the maker that broke.
    SCOPED_TRACE(c.code);
    StatusError failure = c.make(details);
    EXPECT_EQ(failure.code(), c.code);
    EXPECT_EQ(failure.details(), details);
  }
}

// Operators' log searches know these failures by the kind they always had.
TEST(FailureTest, UnreadableReplyTracesAsRuntimeError) {
  const UnreadableReply failure("reply to zone.get has no member \"data\"");
  EXPECT_EQ(failure_kind(failure), "std::runtime_error");
  EXPECT_STREQ(failure.what(), "reply to zone.get has no member \"data\"");
  // Shows that a handler catching std::runtime_error still catches this type.
  EXPECT_THROW(throw UnreadableReply("x"), std::runtime_error);
}

TEST(FailureTest, OtherFailuresKeepTheirOwnKind) {
  EXPECT_EQ(failure_kind(std::runtime_error("x")), "std::runtime_error");
  EXPECT_EQ(failure_kind(std::out_of_range("x")), "std::out_of_range");
  // The demangled name shows that the makers' StatusError is agentutils::StatusError.
  EXPECT_EQ(failure_kind(not_found("x")), "agentutils::StatusError");
}

// The makers without a status keep the kind and text that failure traces and
// the callers that catch them by type have always seen.
TEST(FailureTest, MakersWithoutAStatusKeepTheirStandardKindAndText) {
  struct Case {
    std::function<void()> raise;
    const char* kind;
    std::string text;
  } cases[] = {
      {[] { throw broken_invariant("zone type out of range"); }, "std::logic_error",
       "zone type out of range"},
      {[] { throw unexpected_condition("Node is missing name"); }, "std::runtime_error",
       "Node is missing name"},
      {[] { throw unconvertible("Unknown zone type: x"); }, "std::invalid_argument",
       "Unknown zone type: x"},
      {[] { throw startup_failure("PORT \"x\" is not a port number"); }, "std::runtime_error",
       "PORT \"x\" is not a port number"},
      {[] { throw startup_system_failure(EACCES, "cannot test /ssl/key.pem"); },
       "std::system_error", "cannot test /ssl/key.pem: " + std::generic_category().message(EACCES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    try {
      c.raise();
      // Reached only if raise returned without throwing.
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(failure_kind(e), c.kind);
      // what() is compared by content against the std::string, not by pointer.
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace radedevor
