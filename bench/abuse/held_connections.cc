#include "bench/abuse/held_connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cerrno>
#include <stdexcept>

#include "testing/loopback.h"
#include "testing/rapid_reset.h"

namespace abuse {
namespace {

constexpr int kOpeners = 16;
constexpr std::chrono::seconds kConnectTimeout(5);

// A TLS client context that presents `identity`, offers HTTP/2 and trusts
// any server (the measurement is of the agent, not of its certificate).
SSL_CTX* client_context(const testutil::Pem& identity) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  BIO* cert_bio = BIO_new_mem_buf(identity.cert.data(), static_cast<int>(identity.cert.size()));
  BIO* key_bio = BIO_new_mem_buf(identity.key.data(), static_cast<int>(identity.key.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr && key != nullptr &&
                  SSL_CTX_use_certificate(context, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) {
    SSL_CTX_free(context);
    throw std::runtime_error("held connections: unusable client certificate");
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  static const unsigned char kAlpn[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(context, kAlpn, sizeof kAlpn);
  return context;
}

// Whether the other end has ended `fd` (end of stream or an error).
bool peer_ended(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

}  // namespace

struct HeldConnections::Held {
  int fd = -1;
  SSL* ssl = nullptr;
  bool raw = true;  // read at the TCP level and never answered
  std::string pending;
  std::atomic<long long> closed_at{-1};  // nanoseconds after the start
};

HeldConnections::HeldConnections(int port, const std::string& source, int count, HoldMode mode,
                                 std::optional<testutil::Pem> tls)
    : port_(port), source_(source), mode_(mode), start_(Clock::now()) {
  if (tls) tls_context_ = client_context(*tls);
  if (mode == HoldMode::kHello && tls_context_ == nullptr) {
    throw std::invalid_argument("held connections: a ClientHello needs TLS");
  }
  server_ = std::thread([this] { serve(); });
  for (int i = 0; i < kOpeners; ++i) {
    const int share = count / kOpeners + (i < count % kOpeners ? 1 : 0);
    openers_.emplace_back([this, share] {
      for (int n = 0; n < share && !stop_; ++n) open();
    });
  }
}

HeldConnections::~HeldConnections() {
  stop_ = true;
  wait_opened();
  server_.join();
  for (const auto& held : held_) {
    SSL_free(held->ssl);
    if (held->fd >= 0) ::close(held->fd);
  }
  SSL_CTX_free(tls_context_);
}

void HeldConnections::wait_opened() {
  for (std::thread& opener : openers_) {
    if (opener.joinable()) opener.join();
  }
}

int HeldConnections::closed_within(Clock::duration within) const {
  const long long limit = std::chrono::duration_cast<std::chrono::nanoseconds>(within).count();
  std::lock_guard lock(mu_);
  int closed = 0;
  for (const auto& held : held_) {
    const long long at = held->closed_at.load();
    closed += at >= 0 && at <= limit ? 1 : 0;
  }
  return closed;
}

void HeldConnections::open() {
  auto held = std::make_unique<Held>();
  held->fd = testutil::connect_tcp({"127.0.0.1", port_}, {source_, 0}, kConnectTimeout);
  bool ok = held->fd >= 0;
  if (ok) {
    // A handshake the agent never answers gives up in time.
    timeval patience{2, 0};
    ::setsockopt(held->fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(held->fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (mode_ == HoldMode::kHello) {
      ::fcntl(held->fd, F_SETFL, ::fcntl(held->fd, F_GETFL) | O_NONBLOCK);
      held->ssl = SSL_new(tls_context_);
      SSL_set_fd(held->ssl, held->fd);
      const int sent = SSL_connect(held->ssl);
      ok = SSL_get_error(held->ssl, sent) == SSL_ERROR_WANT_READ;
    } else if (mode_ != HoldMode::kSilent) {
      if (tls_context_ != nullptr) {
        held->ssl = SSL_new(tls_context_);
        SSL_set_fd(held->ssl, held->fd);
        ok = SSL_connect(held->ssl) == 1;
      }
      const std::string preface = testutil::h2::client_preface();
      ok = ok && (held->ssl != nullptr
                      ? SSL_write(held->ssl, preface.data(), static_cast<int>(preface.size())) ==
                            static_cast<int>(preface.size())
                      : ::send(held->fd, preface.data(), preface.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(preface.size()));
      held->raw = !ok;
    }
    ::fcntl(held->fd, F_SETFL, ::fcntl(held->fd, F_GETFL) | O_NONBLOCK);
  }
  if (ok) {
    ++opened_;
  } else if (held->fd < 0 || peer_ended(held->fd)) {
    held->closed_at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  }
  std::lock_guard lock(mu_);
  held_.push_back(std::move(held));
}

void HeldConnections::serve() {
  std::vector<Held*> live;
  std::vector<pollfd> ready;
  while (!stop_) {
    live.clear();
    ready.clear();
    {
      std::lock_guard lock(mu_);
      for (const auto& held : held_) {
        if (held->closed_at < 0 && held->fd >= 0) {
          live.push_back(held.get());
          ready.push_back({held->fd, POLLIN | POLLRDHUP, 0});
        }
      }
    }
    if (::poll(ready.data(), ready.size(), 100) <= 0) {
      if (ready.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    for (std::size_t i = 0; i < ready.size(); ++i) {
      if (ready[i].revents != 0 && !take_input(*live[i])) {
        live[i]->closed_at =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
      }
    }
  }
}

bool HeldConnections::take_input(Held& held) {
  char buffer[16384];
  for (;;) {
    int n;
    if (held.ssl != nullptr && !held.raw) {
      n = SSL_read(held.ssl, buffer, sizeof buffer);
      if (n <= 0) {
        const int error = SSL_get_error(held.ssl, n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        break;
      }
    } else {
      n = static_cast<int>(::recv(held.fd, buffer, sizeof buffer, 0));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      if (n < 0) break;
    }
    if (mode_ == HoldMode::kSession && !held.raw) held.pending.append(buffer, n);
  }
  std::string replies;
  // After a GOAWAY the agent closes the connection, which the next read sees.
  testutil::h2::answer_frames(held.pending, replies);
  if (!replies.empty()) {
    // Acknowledgements are small: a full socket buffer would be the agent's
    // own doing, and the connection is then left as it is.
    if (held.ssl != nullptr) {
      SSL_write(held.ssl, replies.data(), static_cast<int>(replies.size()));
    } else {
      ::send(held.fd, replies.data(), replies.size(), MSG_NOSIGNAL);
    }
  }
  return true;
}

}  // namespace abuse
