#include "radedevor/apis/credential.h"

#include <string>

#include <nlohmann/json.hpp>

#include "radedevor/constants/schemas.h"
#include "radedevor/credentials.h"
#include "radedevor/failure.h"
#include "radedevor/pipeline/pipeline.h"
#include "radedevor/service/dns.h"
#include "radedevor/utils/struct_json.h"
#include "radedevor/validation/schema_validation.h"
#include "vevez/exceptions.h"

namespace radedevor::apis::credential {

namespace v1alpha1 = tollvane::agent::credential::v1alpha1;

namespace {

// The channel of a request that conforms to the service-credentials schema.
// The validator's own text is not passed on: it may quote the credentials.
nlohmann::ordered_json channel_of(const v1alpha1::ValidateCredentialsRequest& request) {
  const nlohmann::ordered_json document = pb_struct_to_dict(request);
  try {
    validate(document, SERVICE_CREDENTIALS_SCHEMA_ID);
  } catch (const StatusError&) {
    throw internal("Given credentials do not conform to the schema");
  }
  // The schema leaves "credentials" optional; a request without it has
  // nothing to try.
  if (!document.contains("credentials"))
    throw unexpected_condition("request has no credentials to validate");
  return document.at("credentials").at("channel");
}

}  // namespace

grpc::Status CredentialsService::ValidateCredentials(
    grpc::ServerContext* context, const v1alpha1::ValidateCredentialsRequest* request,
    v1alpha1::ValidateCredentialsResponse*) {
  return run_call(
      context, "/tollvane.agent.credential.v1alpha1.Credentials/ValidateCredentials", *request,
      [&](agentutils::CallContext& call) {
        const RadeDevorCredentials credentials{channel_of(*request)};
        const RadeDevor dns(credentials, call_stop_check(call));
        try {
          dns.call("version");
        } catch (const vevez::CCException& e) {
          throw unauthenticated("Error occurred while attempting to communicate with channel " +
                                shown_channel(channel_value(credentials)) + ": " + e.what());
        }
      });
}

void add_service(grpc::ServerBuilder& builder) {
  static CredentialsService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::credential
