#include "enlister/request.h"

#include <nlohmann/json.hpp>

namespace enlister {
namespace {

using ordered_json = nlohmann::ordered_json;

// Invalid UTF-8 in a typed text is sent as U+FFFD rather than failing the run.
std::string dump(const ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string to_json(const BootstrapAgentRequest& request) {
  ordered_json body = ordered_json::object();
  body["agentHostname"] = request.agent_hostname;
  if (request.agent_display_name) body["agentDisplayName"] = *request.agent_display_name;
  body["certificateSigningRequest"] = request.certificate_signing_request;
  return dump(body);
}

std::string to_json(const VerifyAgentHostRequest& request) {
  ordered_json body = ordered_json::object();
  body["host"] = request.host;
  return dump(body);
}

}  // namespace enlister
