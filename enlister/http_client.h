// A small blocking HTTP/HTTPS client for the management server's JSON API.
#ifndef ENLISTER_HTTP_CLIENT_H_
#define ENLISTER_HTTP_CLIENT_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "enlister/failure.h"

namespace enlister {

// The most of a reply body that is read. The management server's replies are
// small JSON documents; past this the reading stops, so that an endless or
// huge body cannot exhaust the tool's memory.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = 1 << 20;  // 1 MiB
// The most of a reply's head that is read: status line and header lines,
// line ends and the closing blank line included. Past this the request fails.
inline constexpr std::size_t MAX_REPLY_HEAD_BYTES = 64 << 10;  // 64 KiB
// The most that one request takes, from connecting to the last byte of its
// reply; past this the request fails, however steadily the server sends.
inline constexpr long REQUEST_TIMEOUT_MS = 10'000;

// The reply of one request. `body_error` is set when the head arrived whole
// but the body could not be read, or is longer than MAX_REPLY_BODY_BYTES;
// `body` then holds what was read.
struct HttpReply {
  long status = 0;
  std::string body;
  std::optional<Failure> body_error;
};

// Thrown by post() when the request cannot be sent or its reply's head does
// not arrive whole, within the time-out and MAX_REPLY_HEAD_BYTES.
class SendFailure : public Failure {
 public:
  using Failure::Failure;
};

// One connection-reusing client. Every request takes at most
// REQUEST_TIMEOUT_MS, sends Accept "*/*" and no User-Agent, verifies HTTPS
// servers against the roots OpenSSL finds (SSL_CERT_FILE and SSL_CERT_DIR
// honoured) and uses the proxy that the environment names for `scheme`
// ("http" or "https").
class HttpClient {
 public:
  // Throws Failure when the client cannot be set up.
  explicit HttpClient(const std::string& scheme);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // POSTs to `url`: with `json_body` as application/json when given, else an
  // empty body without a content type; with `authorization` as the
  // Authorization header when given, and with none otherwise (credentials
  // in the URL are not sent).
  HttpReply post(const std::string& url, const std::optional<std::string>& json_body,
                 const std::optional<std::string>& authorization);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The proxy for `scheme` as the environment sets it ("" for none):
// HTTP_PROXY or http_proxy for http (HTTP_PROXY ignored while REQUEST_METHOD
// is set), HTTPS_PROXY or https_proxy for https.
std::string proxy_from_environment(const std::string& scheme);

}  // namespace enlister

#endif  // ENLISTER_HTTP_CLIENT_H_
