/*
 * Tests that a layered AuthContext shares the outer call and its status. Also tests that the
 * interceptor copies only a StatusError into the status, while every failure still escapes.
 */
#include "agentutils/grpc_exception_interceptor.h"

#include <stdexcept>
#include <string>

#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "agentutils/authcontext.h"
#include "agentutils/status_error.h"

namespace agentutils {
namespace {

struct Token {
  std::string name;
};

// Exists only to reach AuthContext's protected constructor.
class TokenContext : public AuthContext<Token> {
 public:
  TokenContext(CallContext& outer, Token token) : AuthContext(outer, std::move(token)) {}
};

TEST(AuthContext, SharesTheOuterCallAndItsStatus) {
  grpc::ServerContext server_context;
  CallContext outer(&server_context);
  TokenContext inner(outer, Token{"t"});
  EXPECT_EQ(inner.original_context(), &server_context);
  EXPECT_EQ(inner.credentials().name, "t");
  inner.set_code(grpc::StatusCode::NOT_FOUND);
  inner.set_details("gone");
  EXPECT_EQ(outer.status().error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(outer.status().error_message(), "gone");
}

// Each case gives a step and what should come out: which failure escapes, and what status the
// context is left with.
TEST(ExceptionToStatusInterceptor, MapsOnlyStatusErrors) {
  struct Case {
    const char* name;
    CallStep step;
    bool rethrows_status_error;
    bool rethrows_other;
    grpc::StatusCode code;
    std::string details;
  } cases[] = {
      {"success", [](auto&, auto&, auto) {}, false, false, grpc::StatusCode::OK, ""},
      {"StatusError",
       [](auto&, auto&, auto) { throw StatusError(grpc::StatusCode::ALREADY_EXISTS, "dup"); }, true,
       false, grpc::StatusCode::ALREADY_EXISTS, "dup"},
      {"StatusError from a layered context",
       [](auto&, CallContext& context, auto) {
         // The layered context is destroyed during unwinding. The status still lands in the outer
         // context that the interceptor holds.
         TokenContext inner(context, Token{});
         throw StatusError(grpc::StatusCode::UNAUTHENTICATED, "who");
       },
       true, false, grpc::StatusCode::UNAUTHENTICATED, "who"},
      {"other failure", [](auto&, auto&, auto) { throw std::runtime_error("x"); }, false, true,
       grpc::StatusCode::OK, ""},
  };
  const ExceptionToStatusInterceptor interceptor;
  const google::protobuf::Empty request;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::ServerContext server_context;
    // Each case gets a fresh context, so a status set by one case cannot show in the next.
    CallContext context(&server_context);
    bool status_error = false;
    bool other = false;
    try {
      interceptor.intercept(c.step, request, context, "/p.S/M");
    } catch (const StatusError&) {
      status_error = true;
    } catch (const std::runtime_error&) {
      other = true;
    }
    EXPECT_EQ(status_error, c.rethrows_status_error);
    EXPECT_EQ(other, c.rethrows_other);
    // For a runtime_error the status stays OK, since only a StatusError is copied.
    EXPECT_EQ(context.status().error_code(), c.code);
    EXPECT_EQ(context.status().error_message(), c.details);
  }
}

}  // namespace
}  // namespace agentutils
