// The driver's side of the agent's gRPC API: the calls the benchmark makes,
// each carrying the stand-in's channel in its credentials header. A failed
// call or an unexpected answer throws, so no figure is taken from a run
// that did not do the work.
#ifndef BENCH_E2E_AGENT_CLIENT_H_
#define BENCH_E2E_AGENT_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"

namespace e2e {

// What a record-set listing streamed.
struct RecordSetCount {
  std::size_t sets = 0;
  std::size_t records = 0;
  // When the first set arrived: the agent sends nothing before its walk of
  // the zone has ended, so this splits the walk from the stream.
  std::chrono::steady_clock::time_point first_set;
};

class AgentClient {
 public:
  // A client on a connection of its own: `id` keeps gRPC from sharing one
  // connection among every client of the process.
  AgentClient(const std::string& address, const std::string& channel, int id);

  // GetVersion, expecting the stand-in's version.
  void get_version() const;
  // GetAgent, which the agent answers without the command channel,
  // expecting an agent id.
  void get_agent() const;
  // ListRecordSets of the generated record zone, every set it streamed.
  std::vector<tollvane::agent::dns::v1alpha1::ListRecordSetsResponse> collect_record_sets(
      std::chrono::milliseconds limit) const;
  // ListRecordSets of the generated record zone, read to its end;
  // `on_first_set`, when given, runs as the first set arrives.
  RecordSetCount list_record_sets(std::chrono::milliseconds limit,
                                  const std::function<void()>& on_first_set = nullptr) const;
  // ListZones read to its end; the zones it gave.
  std::size_t list_zones(std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds limit) const;

  std::shared_ptr<grpc::Channel> connection_;
  std::string credentials_;
};

}  // namespace e2e

#endif  // BENCH_E2E_AGENT_CLIENT_H_
