/*
 * Serves GetVersion by asking the server behind the call's channel for its version through the
 * server facade, inside run_call, which turns failures into gRPC statuses.
 */
#include "radedevor/apis/dns/internal/info.h"

#include <optional>
#include <string>

#include "radedevor/pipeline/pipeline.h"
#include "radedevor/service/dns.h"

namespace radedevor::apis::dns::internal::info {

namespace v1alpha1 = tollvane::agent::dns::internal::v1alpha1;

grpc::Status InfoService::GetVersion(grpc::ServerContext* context,
                                     const v1alpha1::GetVersionRequest* request,
                                     v1alpha1::GetVersionResponse* response) {
  return run_call(context, "/tollvane.agent.dns.internal.v1alpha1.Info/GetVersion", *request,
                  [&](agentutils::CallContext& call) {
                    std::optional<std::string> version = RadeDevor(call).get_version();
                    // A reply without a version leaves the field at its empty default, as the
                    // tests show.
                    if (version) response->set_version(*version);
                  });
}

void add_service(grpc::ServerBuilder& builder) {
  static InfoService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::dns::internal::info
