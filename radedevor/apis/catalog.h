// The Catalog service: the one provider that the agent supports.
#ifndef RADEDEVOR_APIS_CATALOG_H_
#define RADEDEVOR_APIS_CATALOG_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/catalog/v1alpha1/catalog.grpc.pb.h"

namespace radedevor::apis::catalog {

// Answers with constants; holds no state.
class CatalogService final : public tollvane::agent::catalog::v1alpha1::Catalog::Service {
 public:
  // The one provider, name "VuzaZivi" and id "vuzazivi.v1".
  grpc::Status ListSupportedProviders(
      grpc::ServerContext* context,
      const tollvane::agent::catalog::v1alpha1::ListSupportedProvidersRequest* request,
      tollvane::agent::catalog::v1alpha1::ListSupportedProvidersResponse* response) override;
};

// Registers the process's CatalogService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::catalog

#endif  // RADEDEVOR_APIS_CATALOG_H_
