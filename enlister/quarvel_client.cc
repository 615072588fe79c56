/*
 * Implements the management server's calls: each one resolves a fixed relative path against the
 * endpoint, sets the optional server=<host> query, and posts through the HTTP client. The reply
 * then becomes either a Failure or a decoded response. The Login probe sends no body and no
 * credentials. BootstrapAgent and VerifyAgentHost send JSON plus a Basic Authorization header,
 * built from whatever pair set_basic_auth last stored, so credentials must be set before those
 * calls.
 */
#include "enlister/quarvel_client.h"

#include <openssl/evp.h>

#include <utility>

#include "enlister/endpoint.h"

namespace enlister {
namespace {

constexpr std::string_view LOGIN_PATH = "api/command/Login";
constexpr std::string_view BOOTSTRAP_PATH = "api/command/BootstrapAgent";
constexpr std::string_view VERIFY_HOST_PATH = "api/command/VerifyAgentHost";

constexpr const char* BOOTSTRAP_INVALID = "Invalid response while attempting to bootstrap agent";
constexpr const char* VERIFY_INVALID = "Invalid response while attempting verify agent host";

std::string base64(std::string_view data) {
  // Four output characters per started group of three input bytes, plus one for the terminating
  // NUL that EVP_EncodeBlock writes; e.g. "admin:pa:ss" has 11 bytes, so 4 * (13 / 3) + 1 = 17.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  // EVP_EncodeBlock returns the length without the NUL (16 for the example above,
  // "YWRtaW46cGE6c3M="), so the resize drops the terminator.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes `reply.body` with `decode`, or throws `top` over the reading or
// decoding fault.
template <typename Decode>
auto decode_body(const HttpReply& reply, const char* top, Decode decode) {
  // A body that could not be read is reported under `top` before any decoding is tried, giving the
  // chain top, reading error and its causes.
  if (reply.body_error) throw Failure(top, *reply.body_error);
  try {
    return decode(reply.body);
  } catch (const Failure& reader_error) {
    // Decoding faults get an extra "error decoding response body" layer, so the caller sees three
    // messages: top, that layer, and the reader's own text.
    throw Failure(top, Failure("error decoding response body", reader_error));
  }
}

}  // namespace

QuarvelClient::QuarvelClient(weburl::Url api_endpoint, std::optional<std::string> kelmhold_server)
    : http_(api_endpoint.scheme()),
      api_endpoint_(std::move(api_endpoint)),
      kelmhold_server_(std::move(kelmhold_server)) {}

void QuarvelClient::set_basic_auth(std::string username, std::string password) {
  basic_auth_.emplace(std::move(username), std::move(password));
}

std::string QuarvelClient::call_url(std::string_view path) const {
  // Resolution follows URL rules: an endpoint ending in "/tvws" loses "tvws", while "/tvws/" keeps
  // it.
  std::optional<weburl::Url> url = weburl::parse(path, &api_endpoint_);
  // A fixed relative path always resolves against an http(s) URL.
  if (!url) throw Failure("cannot resolve " + std::string(path) + " against the API endpoint");
  // Setting the search replaces any query from the endpoint, and the empty string removes it; the
  // host is form-encoded, so "[::1]" becomes "%5B%3A%3A1%5D".
  url->set_search(kelmhold_server_ ? weburl::form_urlencode({{"server", *kelmhold_server_}}) : "");
  return url->href();
}

std::optional<std::string> QuarvelClient::authorization() const {
  if (!basic_auth_) return std::nullopt;
  return "Basic " + base64(basic_auth_->first + ":" + basic_auth_->second);
}

void QuarvelClient::verify_api_endpoint() {
  HttpReply reply;
  try {
    // The probe never sends a body or the Authorization header, even after set_basic_auth.
    reply = http_.post(call_url(LOGIN_PATH), std::nullopt, std::nullopt);
  } catch (const SendFailure& e) {
    throw Failure("Error occurred while sending request", e);
  }
  // Only 401 counts as success: the endpoint asks for credentials. Every other status, 200
  // included, ends in the failure below.
  if (reply.status == 401) return;
  // A body that could not be read is rethrown as is, without the unexpected-response text.
  if (reply.body_error) throw *reply.body_error;
  throw Failure("Received unexpected response attempting to connect to " +
                url_for_display(api_endpoint_) + ":\n" + lossy_utf8(reply.body));
}

QuarvelResponse<BootstrapAgentResponse> QuarvelClient::bootstrap_agent(
    const BootstrapAgentRequest& request) {
  // Send faults are not caught here, so they reach the caller with their own message. The body is
  // decoded whatever the status.
  HttpReply reply = http_.post(call_url(BOOTSTRAP_PATH), to_json(request), authorization());
  return decode_body(reply, BOOTSTRAP_INVALID, decode_bootstrap_reply);
}

QuarvelResponse<VerifyAgentHostResponse> QuarvelClient::verify_agent(
    const VerifyAgentHostRequest& request) {
  HttpReply reply;
  try {
    reply = http_.post(call_url(VERIFY_HOST_PATH), to_json(request), authorization());
  } catch (const SendFailure& e) {
    throw Failure(VERIFY_INVALID, e);
  }
  // Any 2xx status is accepted without decoding the body. Other statuses are decoded, so an error
  // object yields QuarvelError and a result object yields the empty response.
  if (reply.status >= 200 && reply.status <= 299) return VerifyAgentHostResponse{};
  return decode_body(reply, VERIFY_INVALID, decode_verify_reply);
}

}  // namespace enlister
