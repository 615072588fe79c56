// The service-credentials schema check of the x-cl-credentials header.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "radedevor/credentials.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/status_error.h"
#include "tollvane/agent/dns/internal/v1alpha1/info.grpc.pb.h"

namespace radedevor {
namespace {

// The tail of every channel literal below; standard error must never contain it, whatever the
// case's outcome.
constexpr const char* kSecret = "c2EkusO3NMOlwQUd";

// Accepted means auth returned credentials; non-conforming means the schema check threw
// StatusError; unexpected failure means credentials_from_json threw a different exception.
enum class Outcome { kAccepted, kNonConforming, kUnexpectedFailure };

struct Case {
  const char* name;
  std::string header;
  Outcome outcome;
  // A substring the failure trace must hold, built from the violation's keyword and schema
  // location, e.g. rule "type" at #/properties/credentials/type.
  const char* rule = "";  // for kNonConforming: what the failure trace names
};

// Each case calls RadeDevorContext::auth directly on hand-built metadata, with no server involved.
TEST(CredentialsSchemaTest, HeaderMustConformToTheServiceCredentialsSchema) {
  // The literal reads address#port#secret, so the output can be searched for both the address and
  // the secret.
  const std::string literal = std::string("192.0.2.1#953#") + kSecret;
  const std::vector<Case> cases = {
      {"array", R"(["vuzo", ")" + literal + R"("])", Outcome::kNonConforming,
       R"(rule "type" at #/type)"},
      {"text", R"(")" + literal + R"(")", Outcome::kNonConforming, R"(rule "type" at #/type)"},
      {"credentials a number", R"({"channel": ")" + literal + R"(", "credentials": 5})",
       Outcome::kNonConforming, R"(rule "type" at #/properties/credentials/type)"},
      {"credentials without channel",
       R"({"channel": ")" + literal + R"(", "credentials": {"x": 1}})", Outcome::kNonConforming,
       R"(rule "required" at #/properties/credentials/required)"},
      {"credentials channel not text", R"({"credentials": {"channel": [")" + literal + R"("]}})",
       Outcome::kNonConforming,
       R"(rule "type" at #/properties/credentials/properties/channel/type)"},
      // Passes the schema but names no top-level channel: an unexpected failure.
      {"wrapped form only", R"({"credentials": {"channel": ")" + literal + R"("}})",
       Outcome::kUnexpectedFailure},
      {"empty object", "{}", Outcome::kUnexpectedFailure},
      {"channel name", R"({"channel": "vuzo", "other": [1]})", Outcome::kAccepted},
      {"both forms", R"({"channel": "vuzo", "credentials": {"channel": "vuzo"}})",
       Outcome::kAccepted},
      // Not text: carried on, refused when the channel is first looked up.
      {"channel a number", R"({"channel": 5})", Outcome::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh metadata for each case, with a single entry under the credentials header, so
    // extract_header finds exactly this value.
    agentutils::Metadata metadata;
    metadata.emplace("x-cl-credentials", c.header);
    // Capture starts before auth so the trace written by check_credentials_schema lands in it;
    // every branch reaches GetCapturedStderr below.
    testing::internal::CaptureStderr();
    try {
      RadeDevorCredentials credentials = RadeDevorContext::auth(metadata);
      EXPECT_EQ(c.outcome, Outcome::kAccepted);
      // Compared with the header's own top-level "channel", e.g. the number 5 in "channel a
      // number": auth carries values that are not text unchanged.
      EXPECT_EQ(credentials.channel, nlohmann::ordered_json::parse(c.header)["channel"]);
    } catch (const StatusError& e) {
      EXPECT_EQ(c.outcome, Outcome::kNonConforming);
      EXPECT_EQ(e.code(), grpc::StatusCode::INTERNAL);
      EXPECT_EQ(e.details(), "Given credentials do not conform to the schema");
    } catch (const std::exception& e) {
      // The "wrapped form only" and "empty object" cases land here: the schema allows a missing
      // top-level channel, and credentials_from_json then throws a runtime_error.
      EXPECT_EQ(c.outcome, Outcome::kUnexpectedFailure) << e.what();
    }
    const std::string trace = testing::internal::GetCapturedStderr();
    if (c.outcome == Outcome::kNonConforming) {
      EXPECT_NE(trace.find(c.rule), std::string::npos) << trace;
      EXPECT_NE(trace.find("SchemaViolation"), std::string::npos) << trace;
    }
    // Checked for accepted cases too, not only for those that wrote a trace.
    EXPECT_EQ(trace.find(kSecret), std::string::npos) << trace;
    EXPECT_EQ(trace.find("192.0.2.1"), std::string::npos) << trace;
  }
}

namespace info = tollvane::agent::dns::internal::v1alpha1;

// A call on a path that needs credentials; its handler only counts its runs.
class CountingInfo final : public info::Info::Service {
 public:
  // The handler only counts, so a zero count shows that run_call ended the call before invoking
  // it.
  grpc::Status GetVersion(grpc::ServerContext* ctx, const info::GetVersionRequest* req,
                          info::GetVersionResponse*) override {
    return run_call(ctx, "/tollvane.agent.dns.internal.v1alpha1.Info/GetVersion", *req,
                    [&](agentutils::CallContext&) { ++runs; });
  }
  // Atomic because the handler would run on a server thread while the test thread reads it.
  std::atomic<int> runs{0};
};

TEST(CredentialsSchemaTest, NonConformingHeaderEndsTheCallBeforeItsHandler) {
  CountingInfo service;
  grpc::ServerBuilder builder;
  builder.RegisterService(&service);
  // No listening port is added; the in-process channel reaches the server directly.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto stub = info::Info::NewStub(server->InProcessChannel(grpc::ChannelArguments()));
  // One header fails the schema at #/type and the other at #/properties/credentials/type, both on
  // the path through a real call.
  for (const char* header : {R"(["vuzo"])", R"({"channel": "vuzo", "credentials": 1})"}) {
    SCOPED_TRACE(header);
    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", header);
    info::GetVersionResponse response;
    testing::internal::CaptureStderr();
    grpc::Status status = stub->GetVersion(&context, info::GetVersionRequest(), &response);
    // The captured text is discarded; capturing only keeps the traces out of the test's own
    // output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "Given credentials do not conform to the schema");
  }
  // Checked after both calls, so neither call may have reached the handler.
  EXPECT_EQ(service.runs.load(), 0);
  server->Shutdown();
}

}  // namespace
}  // namespace radedevor
