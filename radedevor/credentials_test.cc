// The channel of the x-cl-credentials header, carried from the header to the
// call's first connection: whatever its type, nothing of a secret it holds
// reaches the call's status or the log.
#include "radedevor/credentials.h"

#include <string>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "radedevor/apis/dns/internal/info.h"
#include "radedevor/logging/log.h"
#include "testing/ccserver.h"
#include "testing/in_process_service.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

namespace v1alpha1 = tollvane::agent::dns::internal::v1alpha1;

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char SECRET[] = "c2VjcmV0LWluLWhlYWRlcg";

using InfoServiceTest =
    testutil::InProcessServiceTest<v1alpha1::Info, &apis::dns::internal::info::add_service>;

class ChannelSecretTest : public InfoServiceTest {
 protected:
  // The records go where the agent sends them, so the capture sees them.
  static void SetUpTestSuite() { configure_logging(spdlog::level::info); }
};

TEST_F(ChannelSecretTest, NoStatusOrRecordShowsTheSecret) {
  // Nobody listens on a closed server's port any more.
  const std::string refused = "127.0.0.1#" + std::to_string(testutil::CcServer().port());
  const std::string literal = refused + "#" + SECRET;
  struct Case {
    const char* label;
    std::string channel;  // the header's "channel" member, as JSON
    grpc::StatusCode code;
    std::string details;  // a part the status details hold
  };
  const Case cases[] = {
      {"list", R"([")" + literal + R"("])", grpc::StatusCode::INVALID_ARGUMENT,
       "bad channel value: channel must be text, not a list"},
      {"object", R"({"c": ")" + literal + R"("})", grpc::StatusCode::INVALID_ARGUMENT,
       "bad channel value: channel must be text, not an object"},
      {"object with the literal as key", R"({")" + literal + R"(": 1})",
       grpc::StatusCode::INVALID_ARGUMENT, "channel must be text, not an object"},
      {"nested", R"([["vuzo", {"c": [")" + literal + R"("]}]])", grpc::StatusCode::INVALID_ARGUMENT,
       "channel must be text, not a list"},
      {"number", "953", grpc::StatusCode::INVALID_ARGUMENT, "bad channel value: 953"},
      {"text literal, nobody listening", R"(")" + literal + R"(")", grpc::StatusCode::UNAVAILABLE,
       "Unable to connect to \"" + refused + "\""},
      {"text literal, bad port", std::string(R"("127.0.0.1#port#)") + SECRET + R"(")",
       grpc::StatusCode::INTERNAL, "Internal error occurred - trace id: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", R"({"channel": )" + c.channel + "}");
    v1alpha1::GetVersionResponse response;
    testutil::StderrCapture capture;
    const grpc::Status status =
        stub_->GetVersion(&context, v1alpha1::GetVersionRequest(), &response);
    const std::string written = capture.text();
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_THAT(status.error_message(), HasSubstr(c.details));
    EXPECT_THAT(status.error_message(), Not(HasSubstr(SECRET)));
    // The call's request record shows that the capture holds the log.
    EXPECT_THAT(written,
                HasSubstr("Request /tollvane.agent.dns.internal.v1alpha1.Info/GetVersion"));
    EXPECT_THAT(written, Not(HasSubstr(SECRET)));
  }
}

}  // namespace
}  // namespace radedevor
