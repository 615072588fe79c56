// The Info service: the version of the server behind the call's channel.
#ifndef RADEDEVOR_APIS_DNS_INTERNAL_INFO_H_
#define RADEDEVOR_APIS_DNS_INTERNAL_INFO_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/dns/internal/v1alpha1/info.grpc.pb.h"

namespace radedevor::apis::dns::internal::info {

// Holds no state; every call opens and closes a session of its own.
class InfoService final : public tollvane::agent::dns::internal::v1alpha1::Info::Service {
 public:
  // The server's version text, empty when the server gives none.
  grpc::Status GetVersion(
      grpc::ServerContext* context,
      const tollvane::agent::dns::internal::v1alpha1::GetVersionRequest* request,
      tollvane::agent::dns::internal::v1alpha1::GetVersionResponse* response) override;
};

// Registers the process's InfoService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::dns::internal::info

#endif  // RADEDEVOR_APIS_DNS_INTERNAL_INFO_H_
