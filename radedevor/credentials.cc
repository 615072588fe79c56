#include "radedevor/credentials.h"

#include <utility>

#include "jsonschema/validator.h"
#include "radedevor/constants/schemas.h"
#include "radedevor/failure.h"
#include "radedevor/logging/failure_trace.h"
#include "radedevor/logging/log.h"

namespace radedevor {
namespace {

nlohmann::ordered_json parse_header_json(const std::string& text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // The header may hold a channel secret, so only the fact is logged.
    get_logger("credentials")->error("Invalid JSON given as credentials");
    throw internal("Invalid JSON given as credentials");
  }
  return value;
}

// The trace names the broken rule and its place in the schema only: the
// header's values may hold a channel secret.
void check_credentials_schema(const nlohmann::ordered_json& value) {
  std::optional<jsonschema::Violation> violation =
      find_schema(SERVICE_CREDENTIALS_SCHEMA_ID)->validate(value);
  if (!violation) return;
  write_failure_trace("credentials check", "", "SchemaViolation",
                      "rule \"" + violation->keyword + "\" at #" + violation->schema_location +
                          " of " + std::string(SERVICE_CREDENTIALS_SCHEMA_ID));
  throw internal("Given credentials do not conform to the schema");
}

RadeDevorCredentials credentials_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object() || !value.contains("channel")) {
    throw unexpected_condition("credentials have no top-level member \"channel\"");
  }
  return RadeDevorCredentials{value["channel"]};
}

}  // namespace

std::string extract_header(const agentutils::Metadata& metadata, std::string_view key) {
  // A multimap keeps entries of one key in arrival order, so this is the first.
  auto it = metadata.find(grpc::string_ref(key.data(), key.size()));
  if (it == metadata.end()) {
    throw internal("Missing header " + std::string(key));
  }
  return std::string(it->second.data(), it->second.size());
}

RadeDevorCredentials RadeDevorContext::auth(const agentutils::Metadata& metadata) {
  nlohmann::ordered_json value = parse_header_json(extract_header(metadata, CREDENTIALS_HEADER));
  check_credentials_schema(value);
  return credentials_from_json(value);
}

RadeDevorContext::RadeDevorContext(agentutils::CallContext& outer)
    : AuthContext(outer, auth(outer.invocation_metadata())) {}

RadeDevorContext::RadeDevorContext(agentutils::CallContext& outer, RadeDevorCredentials credentials)
    : AuthContext(outer, std::move(credentials)) {}

const RadeDevorCredentials& credentials_of(const agentutils::CallContext& call) {
  auto* context = dynamic_cast<const RadeDevorContext*>(&call);
  if (context == nullptr) throw broken_invariant("call was served without credentials");
  return context->credentials();
}

}  // namespace radedevor
