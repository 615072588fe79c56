// Per-call credentials naming the command channel of a call, and the call
// context that carries them.
#ifndef RADEDEVOR_CREDENTIALS_H_
#define RADEDEVOR_CREDENTIALS_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agentutils/authcontext.h"

namespace radedevor {

inline constexpr std::string_view CREDENTIALS_HEADER = "x-cl-credentials";

struct RadeDevorCredentials {
  // A channel name or literal in every call that works; any other JSON value
  // is carried unchanged and rejected when the channel is first looked up.
  nlohmann::ordered_json channel;
};

// The value of the first metadata entry whose key equals `key`; throws
// StatusError INTERNAL "Missing header <key>" when there is none.
std::string extract_header(const agentutils::Metadata& metadata, std::string_view key);

class RadeDevorContext : public agentutils::AuthContext<RadeDevorCredentials> {
 public:
  // Credentials from the call's `x-cl-credentials` header; throws
  // StatusError (or, for an object without "channel", another failure).
  explicit RadeDevorContext(agentutils::CallContext& outer);
  // Credentials given by the caller rather than read from the header.
  RadeDevorContext(agentutils::CallContext& outer, RadeDevorCredentials credentials);

  // Reads the credentials from request metadata (the `auth` step).
  static RadeDevorCredentials auth(const agentutils::Metadata& metadata);
};

// The credentials of a call whose context is a RadeDevorContext; throws
// std::logic_error for a call served without credentials.
const RadeDevorCredentials& credentials_of(const agentutils::CallContext& call);

}  // namespace radedevor

#endif  // RADEDEVOR_CREDENTIALS_H_
