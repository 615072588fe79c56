#include "bench/abuse/honest_load.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <nlohmann/json.hpp>

#include "bench/e2e/dataset.h"
#include "tollvane/agent/dns/v1alpha1/changes.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"
#include "tollvane/agent/dns/v1alpha1/zones.grpc.pb.h"
#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace abuse {
namespace {

namespace v1 = tollvane::agent::v1;
namespace dns = tollvane::agent::dns::v1alpha1;
using Clock = std::chrono::steady_clock;

// The zone that GetZone reads and CreateChanges writes, on the zone channel.
constexpr std::string_view kSmallZone = "small.bench.example.";
constexpr std::size_t kMessageShown = 160;

std::string code_name(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::UNAVAILABLE:
      return "UNAVAILABLE";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "RESOURCE_EXHAUSTED";
    default:
      return "code " + std::to_string(code);
  }
}

std::string zone_id(std::string_view zone) {
  return "v1/" + std::string(e2e::VIEW) + "/" + std::string(zone);
}

// A channel to the agent on a connection of its own: channels to one
// target share their connection unless told not to.
std::shared_ptr<grpc::Channel> own_connection(int port) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  arguments.SetMaxReceiveMessageSize(-1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials(), arguments);
}

// A call's context: its deadline and, for a DNS call, the stand-in's channel.
std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds deadline,
                                             const std::string& channel = "") {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + deadline);
  if (!channel.empty())
    context->AddMetadata("x-cl-credentials", nlohmann::json{{"channel", channel}}.dump());
  return context;
}

// A change batch of at most `bytes` on the wire: new hosts with a TXT set
// of two 200-character strings each, and a TTL, so that the agent reads
// nothing of the zone before it writes them.
dns::CreateChangesRequest change_batch(std::size_t bytes) {
  dns::CreateChangesRequest request;
  request.set_zone_id(zone_id(kSmallZone));
  const std::string text(200, 't');
  std::size_t size = request.ByteSizeLong();
  for (int host = 0;; ++host) {
    dns::Change change;
    change.set_action(dns::Change::CREATE);
    dns::RecordSet& set = *change.mutable_record_set();
    set.set_name("host" + std::to_string(host));
    set.set_rtype("TXT");
    set.set_ttl(300);
    set.add_data()->add_fields(text);
    set.mutable_data(0)->add_fields(text);
    const std::size_t length = change.ByteSizeLong();
    // The field's tag, its length, then the change.
    const std::size_t framed =
        1 + google::protobuf::io::CodedOutputStream::VarintSize64(length) + length;
    if (size + framed > bytes) return request;
    size += framed;
    *request.add_changes() = std::move(change);
  }
}

}  // namespace

void Outcomes::add(grpc::StatusCode code, std::string_view message) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_[code];
  if (code != grpc::StatusCode::OK)
    first_message_.try_emplace(code, message.substr(0, kMessageShown));
}

std::string Outcomes::summary() const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto count = [this](grpc::StatusCode code) {
    const auto found = counts_.find(code);
    return found == counts_.end() ? 0 : found->second;
  };
  int other = 0;
  for (const auto& [code, n] : counts_) other += n;
  std::string text;
  for (grpc::StatusCode code :
       {grpc::StatusCode::OK, grpc::StatusCode::DEADLINE_EXCEEDED, grpc::StatusCode::UNAVAILABLE,
        grpc::StatusCode::RESOURCE_EXHAUSTED}) {
    text += std::to_string(count(code)) + " " + code_name(code) + ", ";
    other -= count(code);
  }
  text += std::to_string(other) + " other";
  for (const auto& [code, message] : first_message_)
    text += "\n    first " + code_name(code) + ": " + message;
  return text;
}

std::map<std::string, Outcomes> run_honest_load(const HonestLoad& load,
                                                const std::atomic<bool>& stop) {
  std::map<std::string, Outcomes> outcomes;
  Outcomes& get_agent = outcomes["GetAgent"];
  Outcomes& get_zone = outcomes["GetZone"];
  Outcomes& create_changes = outcomes["CreateChanges"];
  Outcomes& list_record_sets = outcomes["ListRecordSets"];
  const Clock::time_point until = Clock::now() + load.length;
  const auto running = [&] { return !stop && Clock::now() < until; };
  const auto rest = [&](std::chrono::milliseconds pause) {
    std::this_thread::sleep_until(std::min(Clock::now() + pause, until));
  };

  const auto small_calls = [&](bool agent_first) {
    const auto connection = own_connection(load.port);
    const auto agent = v1::Agent::NewStub(connection);
    const auto zones = dns::Zones::NewStub(connection);
    dns::GetZoneRequest zone_request;
    zone_request.set_zone_id(zone_id(kSmallZone));
    for (bool agent_now = agent_first; running(); agent_now = !agent_now) {
      grpc::Status status;
      if (agent_now) {
        v1::GetAgentResponse reply;
        status = agent->GetAgent(context(load.small_deadline).get(), {}, &reply);
        get_agent.add(status.error_code(), status.error_message());
      } else {
        dns::GetZoneResponse reply;
        status = zones->GetZone(context(load.small_deadline, load.zone_channel).get(), zone_request,
                                &reply);
        get_zone.add(status.error_code(), status.error_message());
      }
      rest(status.ok() ? load.small_pause : load.failure_pause);
    }
  };

  const dns::CreateChangesRequest batch = change_batch(load.upload_bytes);
  const auto uploads = [&] {
    const auto changes = dns::Changes::NewStub(own_connection(load.port));
    while (running()) {
      dns::CreateChangesResponse reply;
      const grpc::Status status = changes->CreateChanges(
          context(load.upload_deadline, load.zone_channel).get(), batch, &reply);
      create_changes.add(status.error_code(), status.error_message());
      if (!status.ok()) rest(load.failure_pause);
    }
  };

  const auto listings = [&] {
    const auto records = dns::Records::NewStub(own_connection(load.port));
    dns::ListRecordSetsRequest request;
    request.set_zone_id(zone_id(e2e::RECORD_ZONE));
    while (running()) {
      const auto call = context(load.listing_deadline, load.listing_channel);
      const auto reader = records->ListRecordSets(call.get(), request);
      std::size_t got = 0;
      dns::ListRecordSetsResponse set;
      while (reader->Read(&set)) got += static_cast<std::size_t>(set.record_set().data_size());
      grpc::Status status = reader->Finish();
      if (status.ok() && got != load.zone_records) {
        status = grpc::Status(grpc::StatusCode::DATA_LOSS,
                              "the listing ended OK after " + std::to_string(got) + " records");
      }
      list_record_sets.add(status.error_code(), status.error_message());
      if (!status.ok()) rest(load.failure_pause);
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < load.small_threads; ++i) threads.emplace_back(small_calls, i % 2 == 0);
  for (int i = 0; i < load.uploaders; ++i) threads.emplace_back(uploads);
  for (int i = 0; i < load.listers; ++i) threads.emplace_back(listings);
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

}  // namespace abuse
