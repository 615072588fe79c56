/*
 * Forwards each call operation of CallContext to the wrapped grpc::ServerContext and keeps the
 * status the call ends with in a small record. A context built directly points at a record of its
 * own. A layered one copies the outer's pointers, so codes set through any layer land in the first
 * context's record, which must therefore outlive every layer.
 */
#include "agentutils/authcontext.h"

#include <utility>

namespace agentutils {

CallContext::CallContext(grpc::ServerContext* original)
    : original_(original), status_(&own_status_) {}

// Takes the outer's status pointer, not the outer's own record, so a chain of layers still writes
// to a single record and this object's own_status_ stays unused.
CallContext::CallContext(CallContext& outer) : original_(outer.original_), status_(outer.status_) {}

const Metadata& CallContext::invocation_metadata() const { return original_->client_metadata(); }

std::string CallContext::peer() const { return original_->peer(); }

std::shared_ptr<const grpc::AuthContext> CallContext::auth_context() const {
  return original_->auth_context();
}

bool CallContext::is_cancelled() const { return original_->IsCancelled(); }

std::chrono::system_clock::time_point CallContext::deadline() const {
  return original_->deadline();
}

std::chrono::system_clock::duration CallContext::time_remaining() const {
  // For example, a deadline 3 s ahead gives about +3 s, and one passed 1 s ago gives about -1 s.
  return original_->deadline() - std::chrono::system_clock::now();
}

void CallContext::add_initial_metadata(const std::string& key, const std::string& value) {
  original_->AddInitialMetadata(key, value);
}

void CallContext::add_trailing_metadata(const std::string& key, const std::string& value) {
  original_->AddTrailingMetadata(key, value);
}

void CallContext::set_compression_algorithm(grpc_compression_algorithm algorithm) {
  original_->set_compression_algorithm(algorithm);
}

void CallContext::try_cancel() { original_->TryCancel(); }

void CallContext::set_code(grpc::StatusCode code) { status_->code = code; }

void CallContext::set_details(std::string details) { status_->details = std::move(details); }

grpc::Status CallContext::status() const {
  // Any details set while the code is still OK are dropped here.
  if (status_->code == grpc::StatusCode::OK) return grpc::Status::OK;
  return grpc::Status(status_->code, status_->details);
}

}  // namespace agentutils
