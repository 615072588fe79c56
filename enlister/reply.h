// The management server's reply records and their strict decoder.
#ifndef ENLISTER_REPLY_H_
#define ENLISTER_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace enlister {

// A refusal by the server.
struct QuarvelError {
  std::uint32_t code = 0;
  std::string message;
};

struct BootstrapAgentResponse {
  std::string server_certificate;       // PEM, written to agent.crt as is
  std::string client_root_certificate;  // PEM, written to ca.pem as is
};

// A result without members: any object is accepted.
struct VerifyAgentHostResponse {};

// Either the call's result or the server's refusal.
template <typename Result>
using QuarvelResponse = std::variant<Result, QuarvelError>;

// Decode a whole reply body: one object with exactly one member, "result" or
// "error". Unknown members of the records are ignored; a duplicated known
// member, a missing required one, a wrong type (null included), a code outside
// 0..4294967295 or anything after the value throws Failure with the reader's
// description.
QuarvelResponse<BootstrapAgentResponse> decode_bootstrap_reply(std::string_view body);
QuarvelResponse<VerifyAgentHostResponse> decode_verify_reply(std::string_view body);

}  // namespace enlister

#endif  // ENLISTER_REPLY_H_
