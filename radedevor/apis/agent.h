// The Agent service: the agent's identity and the service type it implements.
#ifndef RADEDEVOR_APIS_AGENT_H_
#define RADEDEVOR_APIS_AGENT_H_

#include <grpcpp/server_builder.h>

#include "tollvane/agent/v1/agent.grpc.pb.h"

namespace radedevor::apis::agent {

// Answers with constants; holds no state.
class AgentService final : public tollvane::agent::v1::Agent::Service {
 public:
  // id "radedevor", name "RadeDevor" and the agent's VERSION.
  grpc::Status GetAgent(grpc::ServerContext* context,
                        const tollvane::agent::v1::GetAgentRequest* request,
                        tollvane::agent::v1::GetAgentResponse* response) override;
  // The one service type "radedevor", of kind DNS.
  grpc::Status ListSupportedServiceTypes(
      grpc::ServerContext* context,
      const tollvane::agent::v1::ListSupportedServiceTypesRequest* request,
      tollvane::agent::v1::ListSupportedServiceTypesResponse* response) override;
};

// Registers the process's AgentService with `builder`.
void add_service(grpc::ServerBuilder& builder);

}  // namespace radedevor::apis::agent

#endif  // RADEDEVOR_APIS_AGENT_H_
