/*
 * Runs an HTTP or HTTPS test server on its own thread. It answers every GET, POST and PUT with a
 * reply chosen by exact path and records each request. State holds everything the server thread
 * and the test thread share, and its mutex guards stopping, replies, requests and
 * repeated_bytes_sent. Replies can be delayed, streamed as a repeated chunked body, or stalled
 * halfway; each such wait ends early once the destructor sets stopping. Free helpers build a reply
 * that signs a CSR, a child environment without proxy or CA-file variables, and paths to built
 * programs.
 */
#include "testing/quarvel_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testutil {
namespace {

std::string lower(std::string s) {
  // The argument is cast to unsigned char so that bytes above 127 are valid input to tolower.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// With no TLS material this returns a plain server; otherwise it parses the PEM pair and throws if
// either half is unreadable or the TLS context cannot be built.
std::unique_ptr<httplib::Server> make_server(const std::optional<Pem>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  BIO* cert_bio = BIO_new_mem_buf(tls->cert.data(), static_cast<int>(tls->cert.size()));
  BIO* key_bio = BIO_new_mem_buf(tls->key.data(), static_cast<int>(tls->key.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (cert == nullptr || key == nullptr) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw std::runtime_error("QuarvelServer: unreadable TLS certificate or key");
  }
  // The server's TLS context takes its own references.
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("QuarvelServer: TLS set-up failed");
  return server;
}

}  // namespace

// handle stores header names lowercased, so only a lowercase `name` is found:
// header("content-type") matches a Content-Type header, but header("Content-Type") does not.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// State lives behind unique_ptr so that its address stays fixed for the handler lambdas and the
// server thread, which capture it as a raw pointer.
struct QuarvelServer::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string origin;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, ReplyMaker> replies;
  std::vector<RecordedRequest> requests;
  std::uint64_t repeated_bytes_sent = 0;

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    // The query is the target after its first '?': "/a?b=1" records path "/a" and query "b=1".
    std::size_t q = req.target.find('?');
    if (q != std::string::npos) recorded.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      // The library adds these itself; they never came over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      recorded.headers.emplace(lower(name), value);
    }
    recorded.body = req.body;

    // The request is recorded before its reply is built, so requests() shows it even while the
    // reply is delayed.
    std::unique_lock<std::mutex> lock(mutex);
    requests.push_back(recorded);
    ReplyMaker make;
    if (auto it = replies.find(req.path); it != replies.end()) make = it->second;
    // The lock is dropped before `make` runs, so a slow maker does not block other requests or the
    // test thread's calls.
    lock.unlock();
    // A path with no reply gets a 404 with an empty body.
    CannedReply reply = make ? make(recorded) : CannedReply{404, "", "text/plain", {}};
    if (reply.delay.count() > 0) wait_unless_stopping(reply.delay);
    res.status = reply.status;
    // The body is streamed `repeat` times: body "ab" with repeat 3 sends 6 bytes and adds 2 to
    // repeated_bytes_sent per chunk.
    if (reply.repeat > 1) {
      res.set_chunked_content_provider(reply.content_type,
                                       [this, body = reply.body, left = reply.repeat](
                                           std::size_t, httplib::DataSink& sink) mutable {
                                         if (left == 0) {
                                           sink.done();
                                           return true;
                                         }
                                         // Returning false abandons the response, either on
                                         // shutdown or when the peer stops taking data.
                                         if (is_stopping() || !sink.write(body.data(), body.size()))
                                           return false;
                                         --left;
                                         // Bytes are counted only after the write succeeded.
                                         std::lock_guard<std::mutex> lock(mutex);
                                         repeated_bytes_sent += body.size();
                                         return true;
                                       });
    } else if (reply.body_stall.count() > 0 && reply.body.size() >= 2) {
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [this, body = reply.body, stall = reply.body_stall](
                                   std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                 wait_unless_stopping(stall);
                                 return sink.write(body.data() + offset, body.size() - offset);
                               });
    } else {
      // A repeat of 0 or 1 sends the body once.
      res.set_content(reply.body, reply.content_type.c_str());
    }
  }

  bool is_stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  void wait_unless_stopping(std::chrono::milliseconds how_long) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate returns at once if stopping is already set, so no delay starts after shutdown
    // has begun.
    stopping_cv.wait_for(lock, how_long, [&] { return stopping; });
  }
};

QuarvelServer::QuarvelServer(std::optional<Pem> tls, const std::string& bind_address)
    : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->server = make_server(tls);
  // Only POST, GET and PUT are routed, each through the same handler matching any path.
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  s->server->Post(".*", handler);
  s->server->Get(".*", handler);
  s->server->Put(".*", handler);
  // bind_to_any_port picks an ephemeral port and returns a negative value on failure.
  s->port = s->server->bind_to_any_port(bind_address);
  if (s->port < 0) throw std::runtime_error("QuarvelServer: cannot bind " + bind_address);
  bool v6 = bind_address.find(':') != std::string::npos;
  s->origin = std::string(tls ? "https://" : "http://") + (v6 ? "[" : "") + bind_address +
              (v6 ? "]" : "") + ":" + std::to_string(s->port);
  s->thread = std::thread([s] { s->server->listen_after_bind(); });
  // stop() is a no-op before the loop runs, so wait for it to run.
  while (!s->server->is_running()) std::this_thread::yield();
}

QuarvelServer::~QuarvelServer() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // stopping is set under the lock before notify_all, so no waiter can miss it. Delayed handlers
    // then return, stop() can finish, and join does not wait out long delays.
    state_->stopping = true;
  }
  state_->stopping_cv.notify_all();
  state_->server->stop();
  state_->thread.join();
}

void QuarvelServer::set_reply(const std::string& path, CannedReply reply) {
  // The canned reply is copied into a maker that returns the same reply for every request.
  set_reply(path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void QuarvelServer::set_reply(const std::string& path, ReplyMaker make) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A later reply for the same path replaces the earlier one for every lookup made afterwards.
  state_->replies[path] = std::move(make);
}

std::vector<RecordedRequest> QuarvelServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The caller gets a copy, which does not change as new requests arrive.
  return state_->requests;
}

std::uint64_t QuarvelServer::repeated_bytes_sent() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->repeated_bytes_sent;
}

// The request body must be JSON with a "certificateSigningRequest" string, or parsing throws.
// `change`, when set, may alter the issued pair before it is sent as {"result": {...}} with status
// 200.
ReplyMaker issue_for_request(const Pem& ca,
                             std::function<IssuedCertificates(IssuedCertificates)> change) {
  return [ca, change](const RecordedRequest& request) {
    const std::string csr = nlohmann::json::parse(request.body).at("certificateSigningRequest");
    IssuedCertificates issued{certify_request(ca, csr), ca.cert};
    if (change) issued = change(std::move(issued));
    nlohmann::json result = {{"serverCertificate", issued.server_certificate},
                             {"clientRootCertificate", issued.client_root_certificate}};
    return CannedReply{200, nlohmann::json({{"result", result}}).dump()};
  };
}

std::vector<std::string> stand_in_client_environment(const std::vector<std::string>& extra) {
  // The child sees none of these variables: no proxy settings, no REQUEST_METHOD, and no
  // SSL_CERT_FILE or SSL_CERT_DIR.
  static const char* const DROPPED[] = {
      "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",    "https_proxy",   "NO_PROXY",    "no_proxy",
      "ALL_PROXY",  "all_proxy",  "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // An entry with no '=' is compared whole.
    std::string name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(DROPPED), std::end(DROPPED), name) == std::end(DROPPED)) {
      env.push_back(std::move(entry));
    }
  }
  // Entries from `extra` go last, after what is kept from the environment.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Uses ZW_BUILD_DIR when it is set; otherwise the directory two levels above the test binary, so
// "/b/testing/certs_test" gives "/b/<relative>".
std::string built_program(const std::string& relative) {
  if (const char* build = std::getenv("ZW_BUILD_DIR")) return std::string(build) + "/" + relative;
  std::filesystem::path test = std::filesystem::read_symlink("/proc/self/exe");
  return (test.parent_path().parent_path() / relative).string();
}

int QuarvelServer::port() const { return state_->port; }

std::string QuarvelServer::origin() const { return state_->origin; }

}  // namespace testutil
