// The Credentials service: checks service credentials by trying them.
#ifndef RADEDEVOR_APIS_CREDENTIAL_H_
#define RADEDEVOR_APIS_CREDENTIAL_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/credential/v1alpha1/credentials.grpc.pb.h"

namespace radedevor::apis::credential {

// Holds no state; served without the credentials header, since the
// credentials to check travel in the request.
class CredentialsService final
    : public tollvane::agent::credential::v1alpha1::Credentials::Service {
 public:
  // OK when the request's channel answers a "version" request. Credentials
  // that do not fit the service-credentials schema end INTERNAL; a failure on
  // the channel once connected ends UNAUTHENTICATED naming the channel
  // without its secret.
  grpc::Status ValidateCredentials(
      grpc::ServerContext* context,
      const tollvane::agent::credential::v1alpha1::ValidateCredentialsRequest* request,
      tollvane::agent::credential::v1alpha1::ValidateCredentialsResponse* response) override;
};

// Registers the process's CredentialsService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::credential

#endif  // RADEDEVOR_APIS_CREDENTIAL_H_
