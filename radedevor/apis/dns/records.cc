/*
 * Serves ListRecordSets. It parses the zone id and reads every node of the zone into a list, then
 * pops nodes one at a time, converting each into record sets that go out as separate responses.
 * Since all nodes are read before the first write, a read failure sends nothing, while a
 * conversion failure stops the stream after earlier nodes' sets.
 */
#include "radedevor/apis/dns/records.h"

#include <optional>
#include <vector>

#include "radedevor/apis/dns/batched_writer.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/service/dns.h"
#include "radedevor/utils/record_sets.h"

namespace radedevor::apis::dns::records {

namespace v1alpha1 = tollvane::agent::dns::v1alpha1;

grpc::Status RecordsService::ListRecordSets(
    grpc::ServerContext* context, const v1alpha1::ListRecordSetsRequest* request,
    grpc::ServerWriter<v1alpha1::ListRecordSetsResponse>* writer) {
  return run_call(context, "/tollvane.agent.dns.v1alpha1.Records/ListRecordSets", *request,
                  [&](agentutils::CallContext& call) {
                    const ZoneId zone_id = ZoneId::parse(request->zone_id());
                    NodeList nodes = RadeDevor(call).list_nodes(zone_id);
                    BatchedWriter<v1alpha1::ListRecordSetsResponse> batched(writer);
                    // Each node leaves the list as it is sent, its block freed with the last.
                    while (std::optional<Node> node = nodes.pop_front()) {
                      // Converts the whole node before writing, so a node that fails sends none of
                      // its sets.
                      std::vector<RecordSet> sets = node_to_record_sets(*node);
                      for (RecordSet& set : sets) {
                        v1alpha1::ListRecordSetsResponse response;
                        *response.mutable_record_set() = std::move(set);
                        // A failed write means the caller has gone; nothing more can reach it.
                        if (!batched.write(response)) return;
                      }
                    }
                  });
}

void add_service(grpc::ServerBuilder& builder) {
  static RecordsService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::dns::records
