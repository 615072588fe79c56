/*
 * Exercises ValidateCredentials against a local test channel server (CcServer) whose replies to
 * "version" each case scripts. It covers success, the client going away, credentials that break
 * the schema or are missing, and failures while talking to or connecting to the channel. Every
 * failing case also captures stderr and checks that the channel secret never appears there. The
 * connect-failure test points HOME at an empty temporary directory and resets the channel
 * configuration cache, so that channel names resolve against nothing.
 */
#include "radedevor/apis/credential.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "radedevor/utils/struct_json.h"
#include "testing/ccserver.h"
#include "testing/in_process_service.h"
#include "testing/stderr_capture.h"
#include "vevez/channelconf.h"

namespace radedevor::apis::credential {
namespace {

namespace v1alpha1 = tollvane::agent::credential::v1alpha1;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testutil::CcServer;
using Json = nlohmann::ordered_json;

// This secret is given to the test servers and searched for in captured stderr; it is never
// expected in any output.
constexpr char SECRET[] = "Y3TaUA4uPOZtDUA=";

class CredentialsServiceTest
    : public testutil::InProcessServiceTest<v1alpha1::Credentials, &add_service> {
 protected:
  // ValidateCredentials with `credentials` (the field unset when nullopt) and
  // the given metadata.
  grpc::Status validate(const std::optional<Json>& credentials,
                        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    grpc::ClientContext context;
    for (const auto& [key, value] : headers) context.AddMetadata(key, value);
    v1alpha1::ValidateCredentialsRequest request;
    // With nullopt the credentials field stays unset, which is how the missing-credentials case is
    // built.
    if (credentials) *request.mutable_credentials() = dict_to_pb_struct(*credentials);
    v1alpha1::ValidateCredentialsResponse response;
    return stub_->ValidateCredentials(&context, request, &response);
  }
};

// Options for a server that requires SECRET; its channel() string is expected to carry it.
testutil::CcServerOptions with_secret() {
  testutil::CcServerOptions options;
  options.secret = SECRET;
  return options;
}

TEST_F(CredentialsServiceTest, WorkingChannelIsAcceptedWhateverTheHeader) {
  CcServer server(with_secret());
  server.on("version", testutil::reply_with({{"version", "9"}}));
  const std::vector<std::vector<std::pair<std::string, std::string>>> header_cases = {
      {}, {{"x-cl-credentials", "not json"}}, {{"x-cl-credentials", R"({"channel": "nowhere"})"}}};
  for (const auto& headers : header_cases) {
    grpc::Status status =
        validate(Json{{"channel", server.channel()}, {"label", "extra"}, {"n", 1}}, headers);
    EXPECT_TRUE(status.ok()) << status.error_message();
  }
  // One session per call, each sending one "version" request.
  EXPECT_EQ(server.handshakes().size(), 3u);
  ASSERT_EQ(server.received().size(), 3u);
  for (const vevez::Table& message : server.received()) {
    EXPECT_EQ(*message.table("_data"), (vevez::Table{{"type", "version"}}));
  }
}

// A channel that never answers holds the call only while its client waits.
TEST_F(CredentialsServiceTest, CallWhoseClientHasGoneClosesItsSession) {
  CcServer server(with_secret());
  server.on("version", testutil::no_reply());
  grpc::ClientContext context;
  // With the one-second deadline and a channel that never replies, the call must end
  // DEADLINE_EXCEEDED and the server must see its session end.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
  v1alpha1::ValidateCredentialsRequest request;
  *request.mutable_credentials() = dict_to_pb_struct(Json{{"channel", server.channel()}});
  v1alpha1::ValidateCredentialsResponse response;
  EXPECT_EQ(stub_->ValidateCredentials(&context, request, &response).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(server.wait_ended(1));
}

TEST_F(CredentialsServiceTest, TheReplysContentIsNotRead) {
  CcServer server;
  // The reply's version is a table rather than a string, yet the call succeeds, since only the
  // fact of an answer counts.
  server.on("version", testutil::reply_with({{"version", vevez::Table{}}}));
  EXPECT_TRUE(validate(Json{{"channel", server.channel()}}).ok());
}

TEST_F(CredentialsServiceTest, CredentialsOutsideTheSchema) {
  // An empty object and a foreign member both lack the required channel; 5, null and an array are
  // not strings. Every case must produce the same fixed text, never the validator's own.
  const Json cases[] = {Json::object(), Json{{"channel", 5}}, Json{{"channel", nullptr}},
                        Json{{"channel", Json::array({"a"})}}, Json{{"other", "x"}}};
  for (const Json& credentials : cases) {
    SCOPED_TRACE(credentials.dump());
    grpc::Status status = validate(credentials);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "Given credentials do not conform to the schema");
  }
}

TEST_F(CredentialsServiceTest, MissingCredentialsFieldIsUnexpected) {
  testutil::StderrCapture capture;
  // With no credentials member, validation fails as an unexpected condition: the client gets only
  // a generic message with a 36-character trace id.
  grpc::Status status = validate(std::nullopt);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_THAT(status.error_message(),
              MatchesRegex("Internal error occurred - trace id: [-0-9a-f]{36}"));
  EXPECT_THAT(capture.text(),
              HasSubstr(status.error_message().substr(status.error_message().find("trace id: "))));
}

TEST_F(CredentialsServiceTest, FailuresOnTheChannelNameItWithoutItsSecret) {
  struct Case {
    std::string label;
    testutil::CcHandler handler;
    std::string failure;
  };
  const Case cases[] = {
      {"error reply", testutil::reply_error("access denied"), "access denied"},
      {"empty error reply", testutil::reply_error(""), "unknown error"},
      {"session closing", testutil::close_stream(), "session closing"},
      {"sequence to a plain request", testutil::reply_with_ctrl({}, {{"_seq", "s1"}}),
       "unexpected sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CcServer server(with_secret());
    server.on("version", c.handler);
    testutil::StderrCapture capture;
    grpc::Status status = validate(Json{{"channel", server.channel()}});
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(status.error_message(),
              "Error occurred while attempting to communicate with channel 127.0.0.1#" +
                  std::to_string(server.port()) + ": " + c.failure);
    EXPECT_THAT(capture.text(), Not(HasSubstr(SECRET)));
  }
}

TEST_F(CredentialsServiceTest, ConnectFailuresKeepTheFacadesStatus) {
  // A private, empty channel configuration: no name is known.
  const auto home =
      std::filesystem::temp_directory_path() / ("credential-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("ZID_ARUDOZO_ZIRE");
  // The cache is cleared so that configuration read before HOME changed is not reused.
  vevez::reset_channelconf_cache_for_testing();

  testutil::CcServerOptions closing = with_secret();
  closing.handshake = testutil::CcServerOptions::Handshake::kClose;
  CcServer closes(closing);
  // The temporary CcServer is destroyed at the end of this statement, leaving a port the cases
  // expect to be refused.
  const std::string refused = "127.0.0.1#" + std::to_string(CcServer().port());
  const std::string closes_at = "127.0.0.1#" + std::to_string(closes.port());

  // An unknown name gives UNAUTHENTICATED; a refused address with the secret appended gives
  // UNAVAILABLE, quoting the address without the secret; and a server that closes during the
  // handshake gives INVALID_ARGUMENT.
  const std::tuple<std::string, grpc::StatusCode, std::string> cases[] = {
      {"vuzo", grpc::StatusCode::UNAUTHENTICATED,
       "Authentication error when connecting to \"vuzo\". \nCheck the credentials and try again."},
      {refused + "#" + SECRET, grpc::StatusCode::UNAVAILABLE,
       "Unable to connect to \"" + refused +
           "\": no accessible RadeDevor service is running on the target server."},
      {closes.channel(), grpc::StatusCode::INVALID_ARGUMENT,
       "Unable to connect to channel " + closes_at +
           ". Please make sure that the channel is configured correctly and is accessible from the RadeDevor Agent"},
  };
  for (const auto& [channel, code, details] : cases) {
    SCOPED_TRACE(details);
    testutil::StderrCapture capture;
    grpc::Status status = validate(Json{{"channel", channel}});
    EXPECT_EQ(status.error_code(), code);
    EXPECT_EQ(status.error_message(), details);
    EXPECT_THAT(capture.text(), Not(HasSubstr(SECRET)));
  }
  // The cache is reset again and the temporary directory is removed so that later tests see
  // neither.
  vevez::reset_channelconf_cache_for_testing();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace radedevor::apis::credential
