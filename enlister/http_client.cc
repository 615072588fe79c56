#include "enlister/http_client.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "absl/strings/str_split.h"
#include "enlister/endpoint.h"

namespace enlister {
namespace {

// The value of an environment variable; an empty one counts as unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string first_of(const char* upper, const char* lower) {
  if (auto v = env(upper)) return *v;
  return env(lower).value_or("");
}

// Whether any folder of a root-folder list ("a:b", as OpenSSL reads
// SSL_CERT_DIR) can be read.
bool any_folder_readable(const std::string& list) {
  for (absl::string_view folder : absl::StrSplit(list, ':', absl::SkipEmpty())) {
    if (::access(std::string(folder).c_str(), R_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string proxy_from_environment(const std::string& scheme) {
  if (scheme == "https") return first_of("HTTPS_PROXY", "https_proxy");
  // Under CGI the request's own "Proxy:" header arrives as HTTP_PROXY; any
  // REQUEST_METHOD, even an empty one, marks such a process.
  if (std::getenv("REQUEST_METHOD") != nullptr) return env("http_proxy").value_or("");
  return first_of("HTTP_PROXY", "http_proxy");
}

// curl refuses a header line longer than CURL_MAX_HTTP_HEADER itself and
// reports it only as "Out of memory"; the head's bound lies below, so such a
// line is past it too and is reported as past it.
static_assert(MAX_REPLY_HEAD_BYTES < CURL_MAX_HTTP_HEADER);

struct HttpClient::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  // The current request: where its body goes, how much of its reply head
  // arrived and whether all of it did, and which bound stopped the reading.
  std::string* body = nullptr;
  std::size_t head_bytes = 0;
  bool head_whole = false;
  bool head_too_long = false;
  bool body_too_long = false;

  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Called with each whole line of the head, its line end included.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Handle*>(self);
    const std::string_view line(data, size * count);
    if (line.size() > MAX_REPLY_HEAD_BYTES - h->head_bytes) {
      h->head_too_long = true;
      return 0;  // curl ends the transfer with a write error
    }
    h->head_bytes += line.size();
    // An interim (1xx) head is followed by the real one.
    long status = 0;
    curl_easy_getinfo(h->curl, CURLINFO_RESPONSE_CODE, &status);
    if ((line == "\r\n" || line == "\n") && status >= 200) h->head_whole = true;
    return line.size();
  }
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Handle*>(self);
    if (size * count > MAX_REPLY_BODY_BYTES - h->body->size()) {
      h->body_too_long = true;
      return 0;  // curl ends the transfer with a write error
    }
    h->body->append(data, size * count);
    return size * count;
  }
};

HttpClient::HttpClient(const std::string& scheme) : handle_(std::make_unique<Handle>()) {
  handle_->curl = curl_easy_init();
  if (handle_->curl == nullptr) throw Failure("the HTTP client could not be initialised");
  CURL* c = handle_->curl;
  // An explicit proxy (or "" for none) and no-proxy list, so that curl's own
  // reading of the environment never applies.
  std::string proxy = proxy_from_environment(scheme);
  std::string no_proxy = first_of("NO_PROXY", "no_proxy");
  std::string ca_file = env("SSL_CERT_FILE").value_or(X509_get_default_cert_file());
  std::string ca_dir = env("SSL_CERT_DIR").value_or(X509_get_default_cert_dir());
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_ERRORBUFFER, handle_->error);
  set(CURLOPT_NOSIGNAL, 1L);
  // The whole exchange, connection included: a server that trickles its
  // reply keeps no wait from ending, so only a bound on the total ends it.
  set(CURLOPT_TIMEOUT_MS, REQUEST_TIMEOUT_MS);
  set(CURLOPT_HEADERFUNCTION, &Handle::on_header);
  set(CURLOPT_HEADERDATA, handle_.get());
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  // Like OpenSSL's default paths, a root file or folder that is missing is
  // skipped rather than failing every request.
  set(CURLOPT_CAINFO, ::access(ca_file.c_str(), R_OK) == 0 ? ca_file.c_str() : nullptr);
  set(CURLOPT_CAPATH, any_folder_readable(ca_dir) ? ca_dir.c_str() : nullptr);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A declared length past the bound is refused before any of the body.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BODY_BYTES));
  set(CURLOPT_WRITEFUNCTION, &Handle::on_body);
  set(CURLOPT_WRITEDATA, handle_.get());
  if (rc != CURLE_OK) throw Failure(curl_easy_strerror(rc));
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpReply HttpClient::post(const std::string& url, const std::optional<std::string>& json_body,
                           const std::optional<std::string>& authorization) {
  CURL* c = handle_->curl;
  HttpReply reply;
  curl_slist* headers = nullptr;
  // Empty values remove the headers curl would add on its own.
  headers =
      curl_slist_append(headers, json_body ? "Content-Type: application/json" : "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  // Without one of ours, the empty header also keeps curl from sending
  // credentials that the URL itself holds.
  std::string auth_header = "Authorization:";
  if (authorization) auth_header += " " + *authorization;
  headers = curl_slist_append(headers, auth_header.c_str());
  const std::string& body = json_body ? *json_body : std::string();
  handle_->error[0] = '\0';
  handle_->body = &reply.body;
  handle_->head_bytes = 0;
  handle_->head_whole = false;
  handle_->head_too_long = false;
  handle_->body_too_long = false;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (rc == CURLE_OK) return reply;
  std::string text = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(rc);
  // A declared length past the bound is refused while the head is read.
  const bool body_too_long = rc == CURLE_FILESIZE_EXCEEDED || handle_->body_too_long;
  if (handle_->head_too_long || (rc == CURLE_OUT_OF_MEMORY && !handle_->head_whole)) {
    text = "the reply's header is longer than " + std::to_string(MAX_REPLY_HEAD_BYTES) + " bytes";
  } else if (body_too_long) {
    text = "the reply body is longer than " + std::to_string(MAX_REPLY_BODY_BYTES) + " bytes";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    text = "operation timed out: the whole reply did not arrive within " +
           std::to_string(REQUEST_TIMEOUT_MS) + " milliseconds";
  }
  Failure cause(text);
  if (!handle_->head_whole && !body_too_long) {
    const std::optional<weburl::Url> parsed = weburl::parse(url);
    throw SendFailure(
        "error sending request for url (" + (parsed ? url_for_display(*parsed) : url) + ")", cause);
  }
  reply.body_error = Failure("error reading response body", cause);
  return reply;
}

}  // namespace enlister
