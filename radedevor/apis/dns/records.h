// The Records service: the record sets of a zone, streamed node by node.
#ifndef RADEDEVOR_APIS_DNS_RECORDS_H_
#define RADEDEVOR_APIS_DNS_RECORDS_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/dns/v1alpha1/records.grpc.pb.h"

namespace radedevor::apis::dns::records {

// Holds no state; each call reads the zone through a facade of its own.
class RecordsService final : public tollvane::agent::dns::v1alpha1::Records::Service {
 public:
  // Reads every node of the zone first, then sends the sets of one node at a
  // time; a node whose lines do not convert ends the stream before any of
  // its sets is sent.
  grpc::Status ListRecordSets(
      grpc::ServerContext* context,
      const tollvane::agent::dns::v1alpha1::ListRecordSetsRequest* request,
      grpc::ServerWriter<tollvane::agent::dns::v1alpha1::ListRecordSetsResponse>* writer) override;
};

// Registers the process's RecordsService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::dns::records

#endif  // RADEDEVOR_APIS_DNS_RECORDS_H_
