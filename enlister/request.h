// The management server's request records and their JSON bodies.
#ifndef ENLISTER_REQUEST_H_
#define ENLISTER_REQUEST_H_

#include <optional>
#include <string>

namespace enlister {

struct BootstrapAgentRequest {
  std::string agent_hostname;                     // the agent host as typed
  std::optional<std::string> agent_display_name;  // left out of the body when absent
  std::string certificate_signing_request;        // PEM
};

struct VerifyAgentHostRequest {
  std::string host;  // the agent host as typed
};

// Compact JSON with the members in their fixed order, UTF-8 kept as is.
std::string to_json(const BootstrapAgentRequest& request);
std::string to_json(const VerifyAgentHostRequest& request);

}  // namespace enlister

#endif  // ENLISTER_REQUEST_H_
