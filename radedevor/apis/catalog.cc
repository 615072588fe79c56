/*
 * Serves the Catalog API. ListSupportedProviders answers with one fixed provider, run through
 * run_call under its full method name, and add_service registers a single static instance.
 */
#include "radedevor/apis/catalog.h"

#include "radedevor/pipeline/pipeline.h"

namespace radedevor::apis::catalog {

namespace v1alpha1 = tollvane::agent::catalog::v1alpha1;

grpc::Status CatalogService::ListSupportedProviders(
    grpc::ServerContext* context, const v1alpha1::ListSupportedProvidersRequest* request,
    v1alpha1::ListSupportedProvidersResponse* response) {
  return run_call(context, "/tollvane.agent.catalog.v1alpha1.Catalog/ListSupportedProviders",
                  *request, [&](agentutils::CallContext&) {
                    // Exactly one provider is added; the lambda never reads the request.
                    v1alpha1::Provider* provider = response->add_providers();
                    provider->set_name("VuzaZivi");
                    provider->set_id("vuzazivi.v1");
                  });
}

void add_service(grpc::ServerBuilder& builder) {
  // As a function-local static, the service lives until process exit, beyond the builder and any
  // server built from it.
  static CatalogService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::catalog
