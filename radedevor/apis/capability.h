// The Capability service: the record types and zone types that the agent
// supports, and its JSON Schema documents with their form layouts.
#ifndef RADEDEVOR_APIS_CAPABILITY_H_
#define RADEDEVOR_APIS_CAPABILITY_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/capability/v1alpha2/capability.grpc.pb.h"

namespace radedevor::apis::capability {

// Answers from the read-only constants; holds no state.
class CapabilityService final : public tollvane::agent::capability::v1alpha2::Capability::Service {
 public:
  // The document and layout registered under exactly `schema_id`; NOT_FOUND
  // "Schema with id <schema_id> does not exist" for any other identifier.
  grpc::Status QuerySchema(
      grpc::ServerContext* context,
      const tollvane::agent::capability::v1alpha2::QuerySchemaRequest* request,
      tollvane::agent::capability::v1alpha2::QuerySchemaResponse* response) override;

  // The schema identifiers, the supported record types and the zone types.
  grpc::Status GetCapabilities(
      grpc::ServerContext* context,
      const tollvane::agent::capability::v1alpha2::GetCapabilitiesRequest* request,
      tollvane::agent::capability::v1alpha2::GetCapabilitiesResponse* response) override;
};

// Checks every registered document against the meta-schema, then registers
// the process's CapabilityService with `builder`. Throws std::runtime_error,
// before registering, when a document fails the check.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::capability

#endif  // RADEDEVOR_APIS_CAPABILITY_H_
