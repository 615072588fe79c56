/*
 * Tests GetVersion against fake servers, some created with a secret. It covers the version text,
 * one session per call, failure statuses, and that the secret does not show up in what failures
 * log. Calls carry the channel in the x-cl-credentials header, or no header at all.
 */
#include "radedevor/apis/dns/internal/info.h"

#include <string>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "testing/ccserver.h"
#include "testing/in_process_service.h"
#include "testing/stderr_capture.h"
#include "vevez/value.h"

namespace radedevor::apis::dns::internal::info {
namespace {

namespace v1alpha1 = tollvane::agent::dns::internal::v1alpha1;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testutil::CcServer;
using vevez::Table;

// Given to fake servers as their secret; Failures checks that stderr does not hold it.
constexpr char SECRET[] = "aW8tsf2bAEXdOPD=";

class InfoServiceTest : public testutil::InProcessServiceTest<v1alpha1::Info, &add_service> {
 protected:
  // GetVersion with the header naming `channel` (no header when empty).
  grpc::Status get_version(const std::string& channel, v1alpha1::GetVersionResponse& response) {
    // The channel is pasted into the JSON as is; an empty channel sends no header at all.
    return get_version_with_header(channel.empty() ? "" : R"({"channel": ")" + channel + R"("})",
                                   response);
  }
  grpc::Status get_version_with_header(const std::string& header,
                                       v1alpha1::GetVersionResponse& response) {
    grpc::ClientContext context;
    if (!header.empty()) context.AddMetadata("x-cl-credentials", header);
    return stub_->GetVersion(&context, v1alpha1::GetVersionRequest(), &response);
  }
};

testutil::CcServerOptions with_secret() {
  testutil::CcServerOptions options;
  options.secret = SECRET;
  return options;
}

TEST_F(InfoServiceTest, RepliesWithTheServersVersionText) {
  // A version field is passed through; a reply without one yields an empty version.
  const std::pair<vevez::Table, std::string> cases[] = {
      {Table{{"version", "9.18.1"}, {"other", "x"}}, "9.18.1"},
      {Table{{"other", "x"}}, ""},
  };
  for (const auto& [fields, version] : cases) {
    CcServer server(with_secret());
    server.on("version", testutil::reply_with(fields));
    v1alpha1::GetVersionResponse response;
    grpc::Status status = get_version(server.channel(), response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.version(), version);
    ASSERT_EQ(server.received().size(), 1u);
    // The only request sent is a bare version request.
    EXPECT_EQ(*server.received()[0].table("_data"), (Table{{"type", "version"}}));
  }
}

// Two calls on the same channel make two handshakes, so a session is not reused across calls.
TEST_F(InfoServiceTest, EveryCallUsesASessionOfItsOwn) {
  CcServer server;
  server.on("version", testutil::reply_with({{"version", "9"}}));
  v1alpha1::GetVersionResponse response;
  ASSERT_TRUE(get_version(server.channel(), response).ok());
  ASSERT_TRUE(get_version(server.channel(), response).ok());
  EXPECT_EQ(server.handshakes().size(), 2u);
}

TEST_F(InfoServiceTest, Failures) {
  struct Case {
    std::string label;
    testutil::CcHandler handler;
    grpc::StatusCode code;
    std::string details_pattern;
  };
  // Error replies and a closed stream reach the caller as UNKNOWN with the server's text; a
  // version that is not text, or not valid UTF-8, is INTERNAL with a 36-character trace id.
  const Case cases[] = {
      {"error reply", testutil::reply_error("permission denied"), grpc::StatusCode::UNKNOWN,
       "permission denied"},
      {"session closing", testutil::close_stream(), grpc::StatusCode::UNKNOWN, "session closing"},
      {"version a table", testutil::reply_with({{"version", Table{}}}), grpc::StatusCode::INTERNAL,
       "Internal error occurred - trace id: [-0-9a-f]{36}"},
      {"version not UTF-8",
       testutil::reply_with({{"version", vevez::Value::from_bytes("\xc3\x28")}}),
       grpc::StatusCode::INTERNAL, "Internal error occurred - trace id: [-0-9a-f]{36}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh server holding the secret.
    CcServer server(with_secret());
    server.on("version", c.handler);
    testutil::StderrCapture capture;
    v1alpha1::GetVersionResponse response;
    grpc::Status status = get_version(server.channel(), response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_THAT(status.error_message(), MatchesRegex(c.details_pattern));
    EXPECT_THAT(capture.text(), Not(HasSubstr(SECRET)));
  }

  // Nobody listens on a closed server's port any more.
  const std::string refused = "127.0.0.1#" + std::to_string(CcServer().port());
  v1alpha1::GetVersionResponse response;
  // The refused port belongs to a temporary server destroyed when its statement ended; channel
  // text is host, port and secret joined by "#", and the error quotes only host and port.
  grpc::Status status = get_version(refused + "#" + SECRET, response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(),
            "Unable to connect to \"" + refused +
                "\": no accessible RadeDevor service is running on the target server.");

  // A channel that is not a string is INVALID_ARGUMENT.
  status = get_version_with_header(R"({"channel": 5})", response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "Unable to connect to channel \"5\": bad channel value: 5");
}

// A missing header fails as INTERNAL before any handshake.
TEST_F(InfoServiceTest, WithoutTheHeaderNothingIsSent) {
  CcServer server;
  server.on("version", testutil::reply_with({{"version", "9"}}));
  v1alpha1::GetVersionResponse response;
  grpc::Status status = get_version("", response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "Missing header x-cl-credentials");
  EXPECT_TRUE(server.handshakes().empty());
}

}  // namespace
}  // namespace radedevor::apis::dns::internal::info
