// The Changes service: a list of record-set changes applied to a zone in one
// update.
#ifndef RADEDEVOR_APIS_DNS_CHANGES_H_
#define RADEDEVOR_APIS_DNS_CHANGES_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/dns/v1alpha1/changes.grpc.pb.h"

namespace radedevor::apis::dns::changes {

// Holds no state; each call talks to the server through a facade of its own.
class ChangesService final : public tollvane::agent::dns::v1alpha1::Changes::Service {
 public:
  // Reads what the changes need (apex SOA minimum when a CREATE has no TTL,
  // the server version, the current node of each UPSERT), then writes one
  // update; nothing is written when any step before fails. Answers the
  // changes with filled-in TTLs, as APPLIED.
  grpc::Status CreateChanges(
      grpc::ServerContext* context,
      const tollvane::agent::dns::v1alpha1::CreateChangesRequest* request,
      tollvane::agent::dns::v1alpha1::CreateChangesResponse* response) override;
};

// Registers the process's ChangesService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::dns::changes

#endif  // RADEDEVOR_APIS_DNS_CHANGES_H_
