// A local stand-in for the management server's JSON API, over HTTP or
// HTTPS: it records every request and answers with configured replies.
#ifndef TESTING_QUARVEL_SERVER_H_
#define TESTING_QUARVEL_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/certs.h"

namespace testutil {

// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string path;                                 // without the query
  std::string query;                                // the raw query after "?", "" when none
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of header `name` (lower case), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
};

// The reply to every request for one path. `delay` holds the whole reply
// back; `body_stall` sends the head and the first half of the body at once
// and the rest after the stall; `repeat` above 1 sends the body that many
// times over as one chunked body, until the client hangs up. The server's
// destruction cuts all three short.
struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds body_stall{0};
  std::uint64_t repeat = 1;
};

// A reply made from the request it answers, for replies that depend on what
// the client sent.
using ReplyMaker = std::function<CannedReply(const RecordedRequest&)>;

class QuarvelServer {
 public:
  // Listens on `bind_address` at a free port, with TLS using `tls` (a
  // certificate and key) when given. Requests for paths without a reply get
  // 404 with an empty body.
  explicit QuarvelServer(std::optional<Pem> tls = std::nullopt,
                         const std::string& bind_address = "127.0.0.1");
  ~QuarvelServer();
  QuarvelServer(const QuarvelServer&) = delete;
  QuarvelServer& operator=(const QuarvelServer&) = delete;

  // Answers every request for `path` (e.g. "/tvws/api/command/Login") so.
  void set_reply(const std::string& path, CannedReply reply);
  // Answers every request for `path` with what `make` returns for it.
  void set_reply(const std::string& path, ReplyMaker make);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The bytes of repeated bodies (`repeat` above 1) sent so far.
  std::uint64_t repeated_bytes_sent() const;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://...", with brackets for IPv6.
  std::string origin() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The two certificates of a registration's result, as its reply holds them.
struct IssuedCertificates {
  std::string server_certificate;
  std::string client_root_certificate;
};

// Answers a BootstrapAgent request as the management server does: with a
// certificate from `ca` for the key of the request's
// "certificateSigningRequest" and with `ca`'s certificate as the client root,
// both first passed through `change` when one is given.
ReplyMaker issue_for_request(
    const Pem& ca, std::function<IssuedCertificates(IssuedCertificates)> change = nullptr);

// The environment for a program under test that talks to a stand-in: this
// process's environment without the proxy and CA variables of the machine
// (which would divert or break its requests), plus `extra` ("NAME=value").
std::vector<std::string> stand_in_client_environment(const std::vector<std::string>& extra = {});

// The path of a program built in this tree, `relative` to the build folder
// (e.g. "enlister/enlister"): under ZW_BUILD_DIR when set, else under the
// parent of the running test's folder.
std::string built_program(const std::string& relative);

}  // namespace testutil

#endif  // TESTING_QUARVEL_SERVER_H_
