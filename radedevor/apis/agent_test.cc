/*
 * Runs the Agent service in process and checks its fixed answers under varied credential headers,
 * its agreement with the command line's --version output, and that each call is logged by the
 * request pipeline.
 */
#include "radedevor/apis/agent.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "testing/in_process_service.h"

#include "radedevor/app/command_line.h"
#include "radedevor/logging/log.h"
#include "testing/stderr_capture.h"

namespace radedevor::apis::agent {
namespace {

namespace v1 = tollvane::agent::v1;

// The fixture registers the service through add_service and provides stub_ for the calls.
class AgentServiceTest : public testutil::InProcessServiceTest<v1::Agent, &add_service> {};

// The credentials header is irrelevant to these calls, whatever it holds.
const std::vector<std::vector<std::pair<std::string, std::string>>> HEADER_CASES = {
    {},
    {{"x-cl-credentials", "not json at all"}},
    {{"x-cl-credentials", R"({"channel": "127.0.0.1#953#c2VjcmV0"})"}},
};

TEST_F(AgentServiceTest, GetAgentNamesTheAgentAndItsVersion) {
  for (const auto& headers : HEADER_CASES) {
    // Labels failures by the header value, or by its absence.
    SCOPED_TRACE(headers.empty() ? "no header" : headers[0].second);
    grpc::ClientContext context;
    for (const auto& [key, value] : headers) context.AddMetadata(key, value);
    v1::GetAgentResponse response;
    // A default request each time; only the metadata differs between cases.
    grpc::Status status = stub_->GetAgent(&context, v1::GetAgentRequest(), &response);
    ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    EXPECT_EQ(response.id(), "radedevor");
    EXPECT_EQ(response.name(), "RadeDevor");
    // The version is pinned literally, so changing it means changing this test too.
    EXPECT_EQ(response.version(), "0.2.0");
  }
}

TEST_F(AgentServiceTest, GetAgentVersionIsWhatTheCommandLinePrints) {
  // --version is expected to make parse_args print the version and a newline to out and return 0;
  // the RPC must report the same text.
  char program[] = "zoneward";
  char option[] = "--version";
  char* argv[] = {program, option, nullptr};
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(parse_args(2, argv, out, err), 0);

  grpc::ClientContext context;
  v1::GetAgentResponse response;
  ASSERT_TRUE(stub_->GetAgent(&context, v1::GetAgentRequest(), &response).ok());
  EXPECT_EQ(response.version() + "\n", out.str());
}

TEST_F(AgentServiceTest, ListSupportedServiceTypesHasOneDnsType) {
  for (const auto& headers : HEADER_CASES) {
    SCOPED_TRACE(headers.empty() ? "no header" : headers[0].second);
    grpc::ClientContext context;
    for (const auto& [key, value] : headers) context.AddMetadata(key, value);
    v1::ListSupportedServiceTypesResponse response;
    grpc::Status status = stub_->ListSupportedServiceTypes(
        &context, v1::ListSupportedServiceTypesRequest(), &response);
    ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
    ASSERT_EQ(response.service_types_size(), 1);
    const v1::ServiceType& type = response.service_types(0);
    EXPECT_EQ(type.id(), "radedevor");
    EXPECT_EQ(type.label(), "RadeDevor");
    // Fields the service never sets stay at their empty defaults.
    EXPECT_EQ(type.provider(), "");
    EXPECT_EQ(type.logo(), "");
    ASSERT_EQ(type.kind_size(), 1);
    EXPECT_EQ(type.kind(0), v1::ServiceType::DNS);
  }
}

TEST_F(AgentServiceTest, CallsRunThroughTheLoggedPipeline) {
  // Logging is set to info before capture starts, so the per-request lines reach stderr while it
  // is captured.
  configure_logging(spdlog::level::info);
  testutil::StderrCapture capture;
  grpc::ClientContext get_context;
  v1::GetAgentResponse agent;
  ASSERT_TRUE(stub_->GetAgent(&get_context, v1::GetAgentRequest(), &agent).ok());
  grpc::ClientContext list_context;
  v1::ListSupportedServiceTypesResponse types;
  ASSERT_TRUE(
      stub_
          ->ListSupportedServiceTypes(&list_context, v1::ListSupportedServiceTypesRequest(), &types)
          .ok());
  std::string log = capture.text();
  // Matches only up to "from ", leaving the peer text that follows unchecked.
  EXPECT_NE(log.find("Request /tollvane.agent.v1.Agent/GetAgent from "), std::string::npos) << log;
  EXPECT_NE(log.find("Request /tollvane.agent.v1.Agent/ListSupportedServiceTypes from "),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace radedevor::apis::agent
