/*
 * Starts a real gRPC server on a loopback port with three test services whose handlers run through
 * run_call. It checks the pipeline from the client's side: the credentials header and the request
 * record, how each failure kind becomes a status and a log, that a stream keeps the messages
 * written before a failure, the worker and waiting limits, that a call whose client left while
 * waiting never runs, how a thrown status ends the call whatever the chain, and how details are
 * cut and cleaned. The server, channel and services are built once per suite. The per-call globals
 * are reset by SetUp, and HoldPoint and BusyWorkers keep handlers blocked so that the number of
 * running calls can be observed.
 */
#include "radedevor/pipeline/pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "radedevor/app/interceptors.h"
#include "radedevor/credentials.h"
#include "radedevor/failure.h"
#include "radedevor/logging/log.h"
#include "radedevor/pipeline/status_details.h"
#include "radedevor/status_error.h"
#include "testing/stderr_capture.h"
#include "tollvane/agent/dns/internal/v1alpha1/info.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/zones.grpc.pb.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"
#include "vevez/exceptions.h"

namespace radedevor {
namespace {

namespace info = tollvane::agent::dns::internal::v1alpha1;
namespace dns = tollvane::agent::dns::v1alpha1;
namespace agent = tollvane::agent::v1;

using ::testing::HasSubstr;
using ::testing::Not;

// Full method paths as the server sees them; run_call gets them, and the tests look for them in
// the request record and the trace header.
constexpr char kGetVersion[] = "/tollvane.agent.dns.internal.v1alpha1.Info/GetVersion";
constexpr char kListZones[] = "/tollvane.agent.dns.v1alpha1.Zones/ListZones";
constexpr char kGetAgent[] = "/tollvane.agent.v1.Agent/GetAgent";

// What the test services' handlers do; set before the calls that use it.
using Behaviour = std::function<void(agentutils::CallContext&)>;
// An empty function means the handler does nothing more; it is read on server threads, so tests
// set it only while no call is running.
Behaviour g_behaviour;
// Counts handler bodies that started; a call refused before its handler (bad credentials, client
// gone while waiting) leaves it unchanged.
std::atomic<int> g_handler_runs{0};
// GetVersion calls whose run_call has returned, run or not.
std::atomic<int> g_calls_ended{0};

// The handler reports the channel it received, as JSON, as its version.
class TestInfo final : public info::Info::Service {
  grpc::Status GetVersion(grpc::ServerContext* ctx, const info::GetVersionRequest* req,
                          info::GetVersionResponse* resp) override {
    grpc::Status status = run_call(ctx, kGetVersion, *req, [&](agentutils::CallContext& call) {
      ++g_handler_runs;
      if (g_behaviour) g_behaviour(call);
      // The channel is dumped as JSON, so a text channel arrives quoted, as "\"vuzo\"", and an
      // object arrives in compact form.
      resp->set_version(credentials_of(call).channel.dump());
    });
    // Counted after run_call returns, so calls that never reached their handler are counted too.
    ++g_calls_ended;
    return status;
  }
};

// Streams three zones, then does what the behaviour says.
class TestZones final : public dns::Zones::Service {
  grpc::Status ListZones(grpc::ServerContext* ctx, const dns::ListZonesRequest* req,
                         grpc::ServerWriter<dns::ListZonesResponse>* writer) override {
    // The three messages are written before the behaviour runs, so a throwing behaviour fails the
    // stream after them.
    return run_call(ctx, kListZones, *req, [&](agentutils::CallContext& call) {
      ++g_handler_runs;
      for (int i = 0; i < 3; ++i) {
        dns::ListZonesResponse message;
        message.mutable_zone()->set_id("v1/default/z" + std::to_string(i) + ".");
        writer->Write(message);
      }
      if (g_behaviour) g_behaviour(call);
    });
  }
};

// Served without credentials: the handler gets the plain call context.
class TestAgent final : public agent::Agent::Service {
  grpc::Status GetAgent(grpc::ServerContext* ctx, const agent::GetAgentRequest* req,
                        agent::GetAgentResponse* resp) override {
    return run_call(ctx, kGetAgent, *req, [&](agentutils::CallContext& call) {
      ++g_handler_runs;
      // "plain" when the context is not a RadeDevorContext, "credentials" when it is.
      resp->set_id(dynamic_cast<RadeDevorContext*>(&call) == nullptr ? "plain" : "credentials");
    });
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    configure_logging(spdlog::level::info);
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, which AddListeningPort writes into port_ once the
    // server starts.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    // Must come before BuildAndStart, or the server is built without the thread quota that the
    // waiting-limit test relies on.
    limit_call_threads(builder);
    builder.RegisterService(&info_service_);
    builder.RegisterService(&zones_service_);
    builder.RegisterService(&agent_service_);
    server_ = builder.BuildAndStart().release();
    ASSERT_NE(server_, nullptr);
    channel_ = new std::shared_ptr<grpc::Channel>(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
  }
  static void TearDownTestSuite() {
    // Shutdown runs before delete, so no call is still in progress when the server and its
    // services go.
    server_->Shutdown();
    delete server_;
    delete channel_;
  }
  void SetUp() override {
    g_behaviour = nullptr;
    g_handler_runs = 0;
    g_calls_ended = 0;
  }

  // Each header becomes its own metadata entry under the same key, so two headers send the key
  // twice; `version` is filled only when given.
  static grpc::Status get_version(const std::vector<std::string>& headers,
                                  std::string* version = nullptr) {
    grpc::ClientContext context;
    for (const std::string& header : headers) context.AddMetadata("x-cl-credentials", header);
    info::GetVersionResponse response;
    grpc::Status status =
        info::Info::NewStub(*channel_)->GetVersion(&context, info::GetVersionRequest(), &response);
    if (version) *version = response.version();
    return status;
  }

  // Gives "" on any mismatch, so a non-empty result proves both the details prefix and the id's
  // form.
  static std::string trace_id_of(const std::string& details) {
    const std::string prefix = "Internal error occurred - trace id: ";
    if (!details.starts_with(prefix)) return "";
    std::string id = details.substr(prefix.size());
    // Canonical version-4 form: 8-4-4-4-12 lower-case hex digits, "4" as
    // the version digit and 8, 9, a or b as the variant digit.
    const std::string form = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx";
    if (id.size() != form.size()) return "";
    for (size_t i = 0; i < form.size(); ++i) {
      // 'x' takes any lower-case hex digit, 'v' one of 8, 9, a, b, anything else the same
      // character; an upper-case 'A' fails.
      bool ok = form[i] == 'x'
                    ? std::string_view("0123456789abcdef").find(id[i]) != std::string_view::npos
                : form[i] == 'v' ? std::string_view("89ab").find(id[i]) != std::string_view::npos
                                 : id[i] == form[i];
      if (!ok) return "";
    }
    return id;
  }

  static inline int port_ = 0;
  static inline grpc::Server* server_ = nullptr;
  static inline std::shared_ptr<grpc::Channel>* channel_ = nullptr;
  static inline TestInfo info_service_;
  static inline TestZones zones_service_;
  static inline TestAgent agent_service_;
};

TEST_F(PipelineTest, CredentialsHeader) {
  const std::string secret = "s3cretKEYdata";
  // Absent and unparseable headers (the empty text included) end INTERNAL with their own details;
  // JSON without a top-level channel is an unexpected failure with a trace id; a channel of any
  // JSON type is passed on, and of two headers the first is used.
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    grpc::StatusCode code;
    std::string details;  // "trace" for an unexpected failure
    std::string channel;  // JSON of the channel the handler saw
    bool invalid_json_record;
  } cases[] = {
      {"absent", {}, grpc::StatusCode::INTERNAL, "Missing header x-cl-credentials", "", false},
      {"not JSON",
       {"{\"channel\": \"h#953#" + secret},
       grpc::StatusCode::INTERNAL,
       "Invalid JSON given as credentials",
       "",
       true},
      {"empty", {""}, grpc::StatusCode::INTERNAL, "Invalid JSON given as credentials", "", true},
      {"channel only inside credentials",
       {"{\"credentials\": {\"channel\": \"h#953#" + secret + "\"}}"},
       grpc::StatusCode::INTERNAL,
       "trace",
       "",
       false},
      {"channel name",
       {R"({"channel": "vuzo", "other": 1})"},
       grpc::StatusCode::OK,
       "",
       R"("vuzo")",
       false},
      {"channel that is not text",
       {R"({"channel": {"a": [1]}})"},
       grpc::StatusCode::OK,
       "",
       R"({"a":[1]})",
       false},
      {"first of two headers",
       {R"({"channel": "one"})", R"({"channel": "two"})"},
       grpc::StatusCode::OK,
       "",
       R"("one")",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case, since SetUp runs only once for the whole loop.
    g_handler_runs = 0;
    testutil::StderrCapture capture;
    std::string version;
    grpc::Status status = get_version(c.headers, &version);
    std::string log = capture.text();
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_THAT(log, HasSubstr(std::string("INFO app ")));
    EXPECT_THAT(log, HasSubstr(std::string("]: Request ") + kGetVersion + " from ipv4:127.0.0.1:"));
    // The secret text sits only in the failing headers, so finding it anywhere in the log means a
    // header was logged.
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_EQ(version, c.channel);
      EXPECT_EQ(g_handler_runs, 1);
      continue;
    }
    // Every failing case is refused before the handler runs.
    EXPECT_EQ(g_handler_runs, 0);
    if (c.details == "trace") {
      std::string id = trace_id_of(status.error_message());
      ASSERT_FALSE(id.empty()) << status.error_message();
      EXPECT_THAT(log, HasSubstr(" ERROR app "));
      EXPECT_THAT(log, HasSubstr("]: trace id: " + id + "\n"));
      EXPECT_THAT(log, HasSubstr("Traceback ("));
    } else {
      EXPECT_EQ(status.error_message(), c.details);
      EXPECT_EQ(log.find("Traceback ("), std::string::npos) << log;
    }
    // Only the unparseable cases log the separate "Invalid JSON" record; the absent header logs
    // none.
    EXPECT_EQ(log.find("]: Invalid JSON given as credentials\n") != std::string::npos,
              c.invalid_json_record);
  }
}

// GetAgent is called with no credentials header and still succeeds; its handler gets the plain
// context, and its request is still recorded.
TEST_F(PipelineTest, ExemptPathsGetThePlainContext) {
  testutil::StderrCapture capture;
  grpc::ClientContext context;
  agent::GetAgentResponse response;
  grpc::Status status =
      agent::Agent::NewStub(*channel_)->GetAgent(&context, agent::GetAgentRequest(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.id(), "plain");
  EXPECT_THAT(capture.text(), HasSubstr(std::string("]: Request ") + kGetAgent + " from "));
}

TEST_F(PipelineTest, FailureKindsBecomeStatuses) {
  // StatusError keeps its code and details with no trace; command-channel failures become UNKNOWN
  // with their text and a trace ending "<kind>: <text>"; unreadable replies, other exceptions and
  // thrown non-exceptions become INTERNAL with a trace id and a trace.
  struct Case {
    const char* name;
    Behaviour behaviour;
    grpc::StatusCode code;
    std::string details;     // "trace" for an unexpected failure
    std::string trace_last;  // last line of the failure trace; "" for no trace
  } cases[] = {
      {"StatusError",
       [](auto&) { throw StatusError(grpc::StatusCode::NOT_FOUND, "Zone z. not found"); },
       grpc::StatusCode::NOT_FOUND, "Zone z. not found", ""},
      {"StatusError UNAVAILABLE",
       [](auto&) { throw StatusError(grpc::StatusCode::UNAVAILABLE, "down"); },
       grpc::StatusCode::UNAVAILABLE, "down", ""},
      {"command-channel timeout", [](auto&) { throw vevez::Timeout(); }, grpc::StatusCode::UNKNOWN,
       "timeout", "vevez.Timeout: timeout"},
      {"command-channel error reply", [](auto&) { throw vevez::Error("exists"); },
       grpc::StatusCode::UNKNOWN, "exists", "vevez.Error: exists"},
      {"command-channel failure with detail",
       [](auto&) { throw vevez::BadAuth("signature mismatch"); }, grpc::StatusCode::UNKNOWN,
       "bad CC auth: signature mismatch", "vevez.BadAuth: bad CC auth: signature mismatch"},
      {"unreadable reply",
       [](auto&) { throw UnreadableReply("reply to zone.get has no member \"data\""); },
       grpc::StatusCode::INTERNAL, "trace",
       "std::runtime_error: reply to zone.get has no member \"data\""},
      {"other exception", [](auto&) { throw std::out_of_range("index 7"); },
       grpc::StatusCode::INTERNAL, "trace", "std::out_of_range: index 7"},
      {"not an exception", [](auto&) { throw 42; }, grpc::StatusCode::INTERNAL, "trace",
       "unknown: a failure that is not an exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_behaviour = c.behaviour;
    testutil::StderrCapture capture;
    // A valid channel header, so the call gets past the credentials and the behaviour runs.
    grpc::Status status = get_version({R"({"channel": "vuzo"})"});
    std::string log = capture.text();
    EXPECT_EQ(status.error_code(), c.code);
    if (c.details == "trace") {
      std::string id = trace_id_of(status.error_message());
      ASSERT_FALSE(id.empty()) << status.error_message();
      EXPECT_THAT(log, HasSubstr("]: trace id: " + id + "\n"));
    } else {
      EXPECT_EQ(status.error_message(), c.details);
      EXPECT_THAT(log, Not(HasSubstr("trace id")));
    }
    if (c.trace_last.empty()) {
      EXPECT_THAT(log, Not(HasSubstr("Traceback (")));
    } else {
      EXPECT_THAT(log, HasSubstr(std::string("Traceback (call ") + kGetVersion + "):\n"));
      // The newlines on both sides make the check match a whole line of the trace.
      EXPECT_THAT(log, HasSubstr("\n" + c.trace_last + "\n"));
    }
  }
}

TEST_F(PipelineTest, HighThresholdsKeepTraceIdRecordAndTraces) {
  struct Case {
    spdlog::level::level_enum threshold;
    bool trace_id_record;
  } cases[] = {{spdlog::level::warn, true}, {spdlog::level::critical, false}};
  // At WARNING the request record (INFO) is dropped while the trace id record (ERROR) stays; at
  // CRITICAL both are dropped, but the trace itself is still written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    configure_logging(c.threshold);
    g_behaviour = [](auto&) { throw std::logic_error("broken"); };
    testutil::StderrCapture capture;
    grpc::Status status = get_version({R"({"channel": "vuzo"})"});
    std::string log = capture.text();
    std::string id = trace_id_of(status.error_message());
    ASSERT_FALSE(id.empty()) << status.error_message();
    EXPECT_THAT(log, Not(HasSubstr("]: Request ")));
    EXPECT_EQ(log.find("]: trace id: " + id + "\n") != std::string::npos, c.trace_id_record);
    EXPECT_THAT(log, HasSubstr("\nstd::logic_error: broken\n"));
  }
  // Puts back the threshold the suite set up, since later tests expect INFO records.
  configure_logging(spdlog::level::info);
}

TEST_F(PipelineTest, StreamFailingAfterThreeMessagesKeepsThem) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    grpc::StatusCode code;
    const char* details;
  } cases[] = {
      {"completes", nullptr, grpc::StatusCode::OK, ""},
      {"command-channel timeout", [](auto&) { throw vevez::Timeout(); }, grpc::StatusCode::UNKNOWN,
       "timeout"},
      {"StatusError", [](auto&) { throw StatusError(grpc::StatusCode::NOT_FOUND, "gone"); },
       grpc::StatusCode::NOT_FOUND, "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_behaviour = c.behaviour;
    testutil::StderrCapture capture;
    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", R"({"channel": "vuzo"})");
    auto reader = dns::Zones::NewStub(*channel_)->ListZones(&context, dns::ListZonesRequest());
    std::vector<std::string> ids;
    // Read returns false once the stream ends, whatever its status, so the ids written before a
    // failure are all collected.
    for (dns::ListZonesResponse message; reader->Read(&message);) {
      ids.push_back(message.zone().id());
    }
    grpc::Status status = reader->Finish();
    EXPECT_THAT(ids, ::testing::ElementsAre("v1/default/z0.", "v1/default/z1.", "v1/default/z2."));
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.details);
    std::string log = capture.text();
    std::string record = std::string("]: Request ") + kListZones + " from ";
    ASSERT_NE(log.find(record), std::string::npos);
    // A second search starting past the first match finds nothing only when the stream logged one
    // request record, not one per message.
    EXPECT_EQ(log.find(record, log.find(record) + 1), std::string::npos) << "one record";
  }
}

TEST_F(PipelineTest, UnknownMethodIsUnimplementedWithoutRecord) {
  testutil::StderrCapture capture;
  grpc::ClientContext context;
  context.AddMetadata("x-cl-credentials", R"({"channel": "vuzo"})");
  // Records is not registered on this server, so gRPC answers UNIMPLEMENTED without reaching
  // run_call, and no request record appears.
  auto reader =
      dns::Records::NewStub(*channel_)->ListRecordSets(&context, dns::ListRecordSetsRequest());
  dns::ListRecordSetsResponse message;
  EXPECT_FALSE(reader->Read(&message));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_THAT(capture.text(), Not(HasSubstr("]: Request ")));
}

// A point in the handlers where calls stop until the test lets them go,
// one or all at once. Every wait of the test side is bounded.
class HoldPoint {
 public:
  // Run by a handler: counts it as entered, then waits to be let go.
  void hold() {
    // entered_ is counted and announced under the lock, so wait_entered sees the handler before it
    // blocks.
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return all_gone_ || passes_ > 0; });
    // A pass is used up only while all_gone_ is false; after let_all_go every handler goes through
    // without taking one.
    if (!all_gone_) --passes_;
  }

  // Waits up to `bound` until `count` handlers have entered; gives how many
  // have.
  int wait_entered(int count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns on reaching `count` or after `bound`, whichever comes first; the caller compares the
    // count it gets back.
    changed_.wait_for(lock, bound, [&] { return entered_ >= count; });
    return entered_;
  }

  int entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

  // Lets one held handler, or the next to arrive, go on.
  void let_one_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pass given while no handler is held is kept, and the next handler to arrive uses it and
    // does not wait.
    ++passes_;
    changed_.notify_all();
  }

  // Lets every handler, held or still to come, go on.
  void let_all_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    all_gone_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never decreases, so it counts every handler that ever reached the hold point.
  int entered_ = 0;
  int passes_ = 0;
  // Once set it stays set for the life of this HoldPoint.
  bool all_gone_ = false;
};

// Far above the time a call takes to reach its handler on a loaded machine.
constexpr std::chrono::seconds kArrivalBound(20);

// The documented figures are written out rather than taken from the
// constants, so that changing a constant fails here.
TEST_F(PipelineTest, TenCallsRunAtOnceAndAnEleventhWaitsForOneToEnd) {
  HoldPoint hold;
  g_behaviour = [&](auto&) { hold.hold(); };
  // Each client thread writes only its own slot, read only after every thread is joined.
  std::vector<grpc::Status> statuses(11);
  std::vector<std::thread> clients;
  auto start_call = [&](int i) {
    clients.emplace_back([&, i] { statuses[i] = get_version({R"({"channel": "vuzo"})"}); });
  };
  for (int i = 0; i < 10; ++i) start_call(i);
  // All ten workers are now held in their handlers, so the eleventh call can only wait.
  EXPECT_EQ(hold.wait_entered(10, kArrivalBound), 10);
  start_call(10);
  // Were more than ten calls let in, the eleventh would enter as soon as it
  // arrives, well within this window on an idle machine. A loaded machine
  // may delay its arrival past the window: then the check passes without
  // proving much, but it never fails a correct pipeline, since the eleventh
  // cannot enter while all ten are held, however long the wait.
  EXPECT_EQ(hold.wait_entered(11, std::chrono::milliseconds(500)), 10)
      << "an eleventh call started while ten were running";
  // Ending one of the ten frees a worker, so the waiting eleventh call must now enter: 10 + 1 =
  // 11.
  hold.let_one_go();
  EXPECT_EQ(hold.wait_entered(11, kArrivalBound), 11)
      << "the eleventh call did not start when one of the ten ended";
  hold.let_all_go();
  for (auto& client : clients) client.join();
  // All eleven calls end OK, so the eleventh waited rather than being refused.
  for (const grpc::Status& status : statuses) EXPECT_TRUE(status.ok()) << status.error_message();
}

// While 10 calls run, 100 more wait for a worker and are served once the
// workers are free; calls past them are refused at once.
TEST_F(PipelineTest, AHundredMoreCallsWaitAndFurtherOnesAreRefused) {
  HoldPoint hold;
  g_behaviour = [&](auto&) { hold.hold(); };
  // Calls sent beyond the 10 running and the 100 waiting, which must be refused.
  constexpr int kRefused = 10;
  struct Call {
    grpc::ClientContext context;
    info::GetVersionResponse response;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<info::GetVersionResponse>> reader;
  };
  // 10 + 100 + 10 = 120 calls in all.
  std::vector<Call> calls(10 + 100 + kRefused);
  grpc::CompletionQueue queue;
  auto stub = info::Info::NewStub(*channel_);
  // Every call ends by this deadline, so the queue drains even when a check fails.
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(60);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Call& call = calls[i];
    call.context.set_deadline(deadline);
    call.context.AddMetadata("x-cl-credentials", R"({"channel": "vuzo"})");
    call.reader = stub->AsyncGetVersion(&call.context, info::GetVersionRequest(), &queue);
    // The tag is the call's index; only the number of endings is counted.
    call.reader->Finish(&call.response, &call.status, reinterpret_cast<void*>(i));
    // The rest come once the workers are all busy.
    if (i + 1 == 10) {
      EXPECT_EQ(hold.wait_entered(10, kArrivalBound), 10);
    }
  }
  int ended = 0;
  // Takes endings until `count` calls have ended; false after kArrivalBound.
  auto collect = [&](int count) {
    const auto until = std::chrono::system_clock::now() + kArrivalBound;
    void* tag;
    bool ok;
    while (ended < count && queue.AsyncNext(&tag, &ok, until) == grpc::CompletionQueue::GOT_EVENT) {
      ++ended;
    }
    return ended >= count;
  };
  // While the workers are held, only refused calls can end, so the first ten endings come from
  // them.
  EXPECT_TRUE(collect(kRefused)) << ended << " calls ended while the workers were held";
  EXPECT_EQ(hold.entered(), 10);
  hold.let_all_go();
  EXPECT_TRUE(collect(static_cast<int>(calls.size()))) << ended << " calls ended";
  std::map<grpc::StatusCode, int> codes;
  for (const Call& call : calls) ++codes[call.status.error_code()];
  // The quota of limit_call_threads is 10 + 100 + 1 = 111 threads, one of them the poller; with
  // 110 calls in the agent each further call is refused, giving 110 OK and 10 RESOURCE_EXHAUSTED.
  EXPECT_EQ(codes,
            (std::map<grpc::StatusCode, int>{{grpc::StatusCode::OK, 10 + 100},
                                             {grpc::StatusCode::RESOURCE_EXHAUSTED, kRefused}}));
  // A completion queue must be shut down and drained before it is destroyed; Next returns false
  // once it is empty.
  queue.Shutdown();
  void* tag;
  bool ok;
  while (queue.Next(&tag, &ok)) {
  }
}

TEST_F(PipelineTest, FiftyConcurrentCallsAllSucceedTenAtATime) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  g_behaviour = [&](auto&) {
    int now = ++running;
    // compare_exchange_weak reloads `seen` when it fails, so the loop stops once `most` is at
    // least `now`, and keeps the largest count seen.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // The pause keeps handlers overlapping, so the largest count shows how many ran at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
  };
  std::vector<grpc::Status> statuses(50);
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&, i] { statuses[i] = get_version({R"({"channel": "vuzo"})"}); });
  }
  for (auto& client : clients) client.join();
  for (const grpc::Status& status : statuses) EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(g_handler_runs, 50);
  EXPECT_LE(most.load(), WORKER_LIMIT);
  // The limit is never exceeded, and at least two calls ran together, so calls are not served one
  // at a time.
  EXPECT_GE(most.load(), 2);
}

// WORKER_LIMIT GetVersion calls that hold every worker until release().
class BusyWorkers {
 public:
  explicit BusyWorkers(const std::shared_ptr<grpc::Channel>& channel) {
    // Set before any client starts, so each of the WORKER_LIMIT handlers counts itself and blocks
    // until released_ turns true.
    g_behaviour = [this](auto&) {
      ++entered_;
      released_.wait(false);
    };
    for (int i = 0; i < WORKER_LIMIT; ++i) {
      // The channel is copied into each thread, so it stays alive for as long as the thread runs.
      clients_.emplace_back([this, channel, i] {
        grpc::ClientContext context;
        context.AddMetadata("x-cl-credentials", R"({"channel": "vuzo"})");
        info::GetVersionResponse response;
        statuses_[i] = info::Info::NewStub(channel)->GetVersion(&context, info::GetVersionRequest(),
                                                                &response);
      });
    }
  }
  // Joins the client threads even when a test stops early, since destroying a joinable std::thread
  // ends the program.
  ~BusyWorkers() { release(); }

  // Whether all of them have reached their handler (waits up to 20 s).
  bool all_running() const {
    // Polls every 5 ms for up to 20 s.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (entered_ < WORKER_LIMIT && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return entered_ == WORKER_LIMIT;
  }

  // Lets every handler that holds, or comes later, go on; returns the held
  // calls' statuses once they have ended.
  std::vector<grpc::Status> release() {
    // Set before notifying, so a handler that arrives later sees true and does not block.
    released_ = true;
    released_.notify_all();
    for (std::thread& client : clients_) client.join();
    // Cleared so that a second release, as from the destructor, joins nothing.
    clients_.clear();
    // Read after every join, so each slot holds its call's status.
    return statuses_;
  }

 private:
  std::atomic<int> entered_{0};
  std::atomic<bool> released_{false};
  std::vector<grpc::Status> statuses_ = std::vector<grpc::Status>(WORKER_LIMIT);
  std::vector<std::thread> clients_;
};

// A change whose client was told it failed must not be made later.
TEST_F(PipelineTest, CallWhoseClientWentWhileWaitingNeverRuns) {
  struct Case {
    const char* name;
    bool cancel;  // otherwise the deadline passes
    grpc::StatusCode code;
  } cases[] = {
      {"deadline passed", false, grpc::StatusCode::DEADLINE_EXCEEDED},
      {"cancelled", true, grpc::StatusCode::CANCELLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_handler_runs = 0;
    g_calls_ended = 0;
    // A fresh set of busy workers per case; all must be running before the waiting call is sent.
    BusyWorkers busy(*channel_);
    ASSERT_TRUE(busy.all_running());

    grpc::ClientContext context;
    context.AddMetadata("x-cl-credentials", R"({"channel": "vuzo"})");
    // 300 ms lets the deadline pass while the call waits; 20 s in the cancel case leaves
    // cancelling as the only way it ends.
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::milliseconds(c.cancel ? 20000 : 300));
    info::GetVersionResponse response;
    grpc::Status status;
    std::thread waiting([&] {
      status = info::Info::NewStub(*channel_)->GetVersion(&context, info::GetVersionRequest(),
                                                          &response);
    });
    if (c.cancel) {
      // Long enough for the call to reach the server and wait there.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Cancels from the client while the call is still waiting for a worker.
      context.TryCancel();
    }
    waiting.join();
    EXPECT_EQ(status.error_code(), c.code);
    // The client learns of its cancellation before the server does: the
    // waiting call must leave the queue on its own, while every worker is
    // still busy, once the server sees its client gone.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the abandoned call's run_call to return while every worker is still held, so it
    // must leave without a free worker.
    while (g_calls_ended < 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(g_calls_ended.load(), 1) << "the abandoned call kept waiting for a worker";

    // The held calls must still end OK once released.
    for (const grpc::Status& held : busy.release()) EXPECT_TRUE(held.ok()) << held.error_message();
    while (g_calls_ended < WORKER_LIMIT + 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // WORKER_LIMIT held calls plus the abandoned one have ended, yet only the held calls ran their
    // handler.
    EXPECT_EQ(g_calls_ended.load(), WORKER_LIMIT + 1);
    EXPECT_EQ(g_handler_runs.load(), WORKER_LIMIT) << "the abandoned call ran";
  }
}

// Passes the call on and records nothing.
class PassingStep : public agentutils::ServerInterceptor {
 public:
  void intercept(const agentutils::CallStep& next, const google::protobuf::Message& request,
                 agentutils::CallContext& context, std::string_view method_path) const override {
    next(request, context, method_path);
  }
};

// Records its own status for any StatusError from further in.
class RecordingStep : public agentutils::ServerInterceptor {
 public:
  void intercept(const agentutils::CallStep& next, const google::protobuf::Message& request,
                 agentutils::CallContext& context, std::string_view method_path) const override {
    try {
      // The handler's StatusError passes through here; this step sets its own status, then
      // rethrows so run_call still sees the failure.
      next(request, context, method_path);
    } catch (const StatusError&) {
      context.set_code(grpc::StatusCode::UNAVAILABLE);
      context.set_details("recorded by the chain");
      throw;
    }
  }
};

// A handler's failure must end its call even when the installed chain has
// no step that makes it the call's status; a status a step did record wins.
TEST_F(PipelineTest, ThrownStatusEndsTheCallWhateverTheChain) {
  using namespace std::string_literals;
  // Static, so the pointers given to set_interceptors stay valid for as long as the program runs.
  static const PassingStep passing;
  static const RecordingStep recording;
  struct Case {
    const char* name;
    std::vector<const agentutils::ServerInterceptor*> chain;
    grpc::StatusCode code;
    std::string details;
  } cases[] = {
      {"no chain", {}, grpc::StatusCode::NOT_FOUND, "Zone z.\xef\xbf\xbd not found"},
      {"a chain that records nothing",
       {&passing, &passing},
       grpc::StatusCode::NOT_FOUND,
       "Zone z.\xef\xbf\xbd not found"},
      {"a chain that records its own status",
       {&passing, &recording},
       grpc::StatusCode::UNAVAILABLE,
       "recorded by the chain"},
  };
  // The string literal keeps the NUL; the expected details differ from the thrown text only where
  // the NUL was, which client_safe_details replaces.
  g_behaviour = [](auto&) { throw not_found("Zone z.\0 not found"s); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The no-chain and passing cases leave the status to run_call's catch; in the recording case
    // the step's status is kept because it is already set.
    set_interceptors(c.chain);
    grpc::Status status = get_version({R"({"channel": "vuzo"})"});
    // Called before the checks, so the chain of this case is not the one left in place for the
    // next case.
    install_interceptors();
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.details);
  }
  // One handler run per case: no chain keeps the handler from running.
  EXPECT_EQ(g_handler_runs.load(), 3);
}

// Some clients never see a status whose text is long or holds a NUL.
TEST_F(PipelineTest, StatusDetailsAreCutAndCleaned) {
  using namespace std::string_literals;
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string long_text(100000, 'e');
  // A cut detail is MAX_STATUS_DETAILS bytes long in all, the ellipsis's bytes included, so the
  // kept 'e's are fewer by the ellipsis's size.
  const std::string cut = std::string(MAX_STATUS_DETAILS - ellipsis.size(), 'e') + ellipsis;
  // Long details of StatusError and of command-channel errors are cut; a NUL is replaced in each
  // failure kind, and the "bad CC auth: " prefix is kept.
  struct Case {
    const char* name;
    Behaviour behaviour;
    grpc::StatusCode code;
    std::string details;
  } cases[] = {
      {"long StatusError",
       [&](auto&) { throw StatusError(grpc::StatusCode::INVALID_ARGUMENT, long_text); },
       grpc::StatusCode::INVALID_ARGUMENT, cut},
      {"long command-channel error", [&](auto&) { throw vevez::Error(long_text); },
       grpc::StatusCode::UNKNOWN, cut},
      {"NUL in StatusError",
       [](auto&) { throw StatusError(grpc::StatusCode::NOT_FOUND, "before\0after"s); },
       grpc::StatusCode::NOT_FOUND,
       "before\xef\xbf\xbd"
       "after"},
      {"NUL in command-channel error", [](auto&) { throw vevez::Error("bad\0zone"s); },
       grpc::StatusCode::UNKNOWN, "bad\xef\xbf\xbdzone"},
      {"NUL in command-channel failure with detail", [](auto&) { throw vevez::BadAuth("sig\0x"s); },
       grpc::StatusCode::UNKNOWN, "bad CC auth: sig\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_behaviour = c.behaviour;
    testutil::StderrCapture capture;
    grpc::Status status = get_version({R"({"channel": "vuzo"})"});
    // The message is shortened to 200 characters so that a 100000-byte detail does not flood the
    // failure output.
    EXPECT_EQ(status.error_code(), c.code) << status.error_message().substr(0, 200);
    EXPECT_EQ(status.error_message(), c.details);
  }
}

}  // namespace
}  // namespace radedevor
