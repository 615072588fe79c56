// The client of the management server's JSON API: an endpoint probe, the
// agent host check and the registration itself.
#ifndef ENLISTER_QUARVEL_CLIENT_H_
#define ENLISTER_QUARVEL_CLIENT_H_

#include <optional>
#include <string>
#include <string_view>

#include "enlister/http_client.h"
#include "enlister/reply.h"
#include "enlister/request.h"
#include "weburl/url.h"

namespace enlister {

class QuarvelClient {
 public:
  // A client for `api_endpoint` (http or https) that adds the query pair
  // server=<kelmhold_server> to every call when a host is given. Throws the
  // HTTP client's Failure when the client cannot be built.
  QuarvelClient(weburl::Url api_endpoint, std::optional<std::string> kelmhold_server);

  // Credentials sent with bootstrap_agent and verify_agent from now on.
  void set_basic_auth(std::string username, std::string password);

  // Probes "api/command/Login" without credentials: a 401 reply means the
  // endpoint is the API. Throws Failure otherwise.
  void verify_api_endpoint();

  // Registers the agent host. Throws Failure when no valid reply arrives.
  QuarvelResponse<BootstrapAgentResponse> bootstrap_agent(const BootstrapAgentRequest& request);

  // Asks whether the server reaches the host. Throws Failure when the reply
  // is neither a 2xx status nor a valid reply.
  QuarvelResponse<VerifyAgentHostResponse> verify_agent(const VerifyAgentHostRequest& request);

  // The URL of the call with relative path `path`.
  std::string call_url(std::string_view path) const;

 private:
  std::optional<std::string> authorization() const;

  HttpClient http_;
  weburl::Url api_endpoint_;
  std::optional<std::string> kelmhold_server_;
  std::optional<std::pair<std::string, std::string>> basic_auth_;
};

}  // namespace enlister

#endif  // ENLISTER_QUARVEL_CLIENT_H_
