/*
 * Wraps the agent's gRPC services for the benchmark driver, with one channel per client and a
 * fresh context per call that sets the deadline and sends the JSON credentials header. Unary calls
 * check both the status and the content of the answer. Streaming calls read until the server ends
 * the stream and only then check the final status, so a stream that breaks partway throws instead
 * of returning a partial result.
 */
#include "bench/e2e/agent_client.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bench/e2e/dataset.h"
#include "tollvane/agent/dns/internal/v1alpha1/info.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/zones.grpc.pb.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace e2e {
namespace {

namespace dns = tollvane::agent::dns::v1alpha1;
namespace info = tollvane::agent::dns::internal::v1alpha1;

// Turns a non-OK status into an exception naming the call, the numeric gRPC code and the server's
// message, so callers never inspect statuses themselves.
void check(const grpc::Status& status, const char* call) {
  if (!status.ok()) {
    throw std::runtime_error(std::string(call) +
                             " failed: " + std::to_string(static_cast<int>(status.error_code())) +
                             " " + status.error_message());
  }
}

}  // namespace

// The credentials are a JSON object such as {"channel":"a"}, serialized once here and sent
// unchanged on every call.
AgentClient::AgentClient(const std::string& address, const std::string& channel, int id)
    : credentials_(nlohmann::json{{"channel", channel}}.dump()) {
  grpc::ChannelArguments arguments;
  arguments.SetInt("e2e.client", id);
  // Passing -1 lifts gRPC's cap on received message size, so a large streamed record set is not
  // rejected.
  arguments.SetMaxReceiveMessageSize(-1);
  connection_ = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
}

// The deadline is measured from when the context is built, so the context must be built just
// before the call it governs.
std::unique_ptr<grpc::ClientContext> AgentClient::context(std::chrono::milliseconds limit) const {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + limit);
  context->AddMetadata("x-cl-credentials", credentials_);
  return context;
}

void AgentClient::get_version() const {
  info::GetVersionResponse response;
  // The temporary context lives until the end of this full expression, so the raw pointer stays
  // valid for the whole blocking call.
  check(info::Info::NewStub(connection_)
            ->GetVersion(context(std::chrono::seconds(30)).get(), {}, &response),
        "GetVersion");
  if (response.version() != SERVER_VERSION) {
    throw std::runtime_error("GetVersion gave \"" + response.version() + "\"");
  }
}

void AgentClient::get_agent() const {
  tollvane::agent::v1::GetAgentResponse response;
  check(tollvane::agent::v1::Agent::NewStub(connection_)
            ->GetAgent(context(std::chrono::seconds(30)).get(), {}, &response),
        "GetAgent");
  if (response.id().empty()) throw std::runtime_error("GetAgent gave no id");
}

RecordSetCount AgentClient::list_record_sets(std::chrono::milliseconds limit,
                                             const std::function<void()>& on_first_set) const {
  dns::ListRecordSetsRequest request;
  request.set_zone_id("v1/" + std::string(VIEW) + "/" + std::string(RECORD_ZONE));
  auto call = context(limit);
  auto reader = dns::Records::NewStub(connection_)->ListRecordSets(call.get(), request);
  RecordSetCount count;
  dns::ListRecordSetsResponse response;
  while (reader->Read(&response)) {
    // The check comes before the increment, so only the first response records the arrival time
    // and fires the callback.
    if (count.sets == 0) {
      count.first_set = std::chrono::steady_clock::now();
      if (on_first_set) on_first_set();
    }
    ++count.sets;
    // Records are summed across sets: two sets with 3 and 2 data entries give sets 2 and records
    // 5.
    count.records += static_cast<std::size_t>(response.record_set().data_size());
  }
  check(reader->Finish(), "ListRecordSets");
  return count;
}

std::vector<dns::ListRecordSetsResponse> AgentClient::collect_record_sets(
    std::chrono::milliseconds limit) const {
  dns::ListRecordSetsRequest request;
  request.set_zone_id("v1/" + std::string(VIEW) + "/" + std::string(RECORD_ZONE));
  auto call = context(limit);
  auto reader = dns::Records::NewStub(connection_)->ListRecordSets(call.get(), request);
  std::vector<dns::ListRecordSetsResponse> sets;
  dns::ListRecordSetsResponse response;
  while (reader->Read(&response)) sets.push_back(response);
  check(reader->Finish(), "ListRecordSets");
  return sets;
}

std::size_t AgentClient::list_zones(std::chrono::milliseconds limit) const {
  auto call = context(limit);
  auto reader = dns::Zones::NewStub(connection_)->ListZones(call.get(), {});
  std::size_t zones = 0;
  dns::ListZonesResponse response;
  while (reader->Read(&response)) {
    // Responses without a zone are read but not counted.
    if (response.has_zone()) ++zones;
  }
  check(reader->Finish(), "ListZones");
  return zones;
}

}  // namespace e2e
