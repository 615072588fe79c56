/*
 * Serves the Agent RPCs by running each through run_call under its full RPC path and filling the
 * response from fixed identity constants and VERSION.
 */
#include "radedevor/apis/agent.h"

#include <string>

#include "radedevor/constants/version.h"
#include "radedevor/pipeline/pipeline.h"

namespace radedevor::apis::agent {

namespace v1 = tollvane::agent::v1;

namespace {
// Shared by both RPCs so the agent's id and name match its one service type's id and label.
constexpr char SERVICE_TYPE_ID[] = "radedevor";
constexpr char SERVICE_TYPE_LABEL[] = "RadeDevor";
}  // namespace

grpc::Status AgentService::GetAgent(grpc::ServerContext* context,
                                    const v1::GetAgentRequest* request,
                                    v1::GetAgentResponse* response) {
  return run_call(context, "/tollvane.agent.v1.Agent/GetAgent", *request,
                  [&](agentutils::CallContext&) {
                    response->set_id(SERVICE_TYPE_ID);
                    response->set_name(SERVICE_TYPE_LABEL);
                    response->set_version(std::string(VERSION));
                  });
}

grpc::Status AgentService::ListSupportedServiceTypes(
    grpc::ServerContext* context, const v1::ListSupportedServiceTypesRequest* request,
    v1::ListSupportedServiceTypesResponse* response) {
  return run_call(context, "/tollvane.agent.v1.Agent/ListSupportedServiceTypes", *request,
                  [&](agentutils::CallContext&) {
                    v1::ServiceType* type = response->add_service_types();
                    type->set_id(SERVICE_TYPE_ID);
                    type->set_label(SERVICE_TYPE_LABEL);
                    type->add_kind(v1::ServiceType::DNS);
                  });
}

void add_service(grpc::ServerBuilder& builder) {
  // A function-local static, built once and living for the whole process, since the builder keeps
  // only a pointer to it.
  static AgentService service;
  builder.RegisterService(&service);
}

}  // namespace radedevor::apis::agent
