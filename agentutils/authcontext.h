// Per-call contexts handed to handlers. `CallContext` forwards every call
// operation to the gRPC library's context; `AuthContext` adds credentials that
// are computed once, when the context is made, from the request metadata.
#ifndef AGENTUTILS_AUTHCONTEXT_H_
#define AGENTUTILS_AUTHCONTEXT_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/security/auth_context.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/string_ref.h>

namespace agentutils {

using Metadata = std::multimap<grpc::string_ref, grpc::string_ref>;

class CallContext {
 public:
  // `original` is not owned and must outlive this context (it lives as long
  // as the call).
  explicit CallContext(grpc::ServerContext* original);
  virtual ~CallContext() = default;

  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  grpc::ServerContext* original_context() const { return original_; }

  const Metadata& invocation_metadata() const;
  std::string peer() const;
  std::shared_ptr<const grpc::AuthContext> auth_context() const;
  bool is_cancelled() const;
  std::chrono::system_clock::time_point deadline() const;
  // Time left until the deadline; negative once it has passed.
  std::chrono::system_clock::duration time_remaining() const;
  void add_initial_metadata(const std::string& key, const std::string& value);
  void add_trailing_metadata(const std::string& key, const std::string& value);
  void set_compression_algorithm(grpc_compression_algorithm algorithm);
  // Cancels the call on the client's side (an abort without a status).
  void try_cancel();

  // The status the call ends with; OK until a step sets another.
  void set_code(grpc::StatusCode code);
  void set_details(std::string details);
  grpc::Status status() const;

 protected:
  // A context layered over `outer`: shares its gRPC context and call status.
  explicit CallContext(CallContext& outer);

 private:
  struct CallStatus {
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string details;
  };

  grpc::ServerContext* original_;
  CallStatus own_status_;
  CallStatus* status_;
};

// A call context with credentials of type `Credentials`, fixed when made.
template <typename Credentials>
class AuthContext : public CallContext {
 public:
  const Credentials& credentials() const { return credentials_; }

 protected:
  AuthContext(CallContext& outer, Credentials credentials)
      : CallContext(outer), credentials_(std::move(credentials)) {}

 private:
  const Credentials credentials_;
};

}  // namespace agentutils

#endif  // AGENTUTILS_AUTHCONTEXT_H_
