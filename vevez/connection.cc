#include "vevez/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <system_error>

#include "vevez/exceptions.h"
#include "vevez/message.h"
#include "vevez/thread_pool.h"
#include "vevez/wire.h"

namespace vevez {
namespace {

constexpr std::string_view FIRST_SSEQ = "1";

std::system_error socket_error(const char* what) {
  return std::system_error(errno, std::system_category(), what);
}

// Outcome of reading one noncing field as an unsigned 63-bit number.
enum class FieldStatus { kOk, kMissing, kNotInteger, kOutOfRange };

// Reads an optionally signed decimal integer, clamped to the 63-bit range. A
// table or list where the number should be is present but not an integer.
FieldStatus read_u63(const Value* field, std::uint64_t* out) {
  if (field == nullptr) return FieldStatus::kMissing;
  const std::string* text = field->if_binary();
  if (text == nullptr) return FieldStatus::kNotInteger;
  std::string_view s = *text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return FieldStatus::kNotInteger;
  bool too_big = false;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return FieldStatus::kNotInteger;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (U63_MAX - digit) / 10) too_big = true;
    if (!too_big) value = value * 10 + digit;
  }
  if (too_big || (negative && value != 0)) return FieldStatus::kOutOfRange;
  *out = value;
  return FieldStatus::kOk;
}

// The field rule of the noncing keys: present, an integer, 63-bit, non-zero.
std::uint64_t nonce_field(const Table& ctrl, const char* key) {
  std::uint64_t value = 0;
  switch (read_u63(ctrl.find(key), &value)) {
    case FieldStatus::kMissing:
      throw BadNoncing(std::string("no ") + key + " in _ctrl");
    case FieldStatus::kNotInteger:
      throw BadNoncing(std::string(key) + " not an integer");
    case FieldStatus::kOutOfRange:
      throw BadNoncing(std::string(key) + " is not a 63-bit unsigned integer");
    case FieldStatus::kOk:
      break;
  }
  if (value == 0) throw BadNoncing(std::string(key) + " is zero");
  return value;
}

// A decimal integer's canonical text: no "+", no leading zeros, "-" only
// before a non-zero value. `text` has passed read_u63's syntax checks.
std::string canonical_decimal(std::string_view text) {
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  std::string canonical = negative ? "-" : "";
  canonical.append(text.substr(first));
  return canonical;
}

std::string mismatch(const char* key, std::uint64_t got, std::uint64_t want) {
  return std::string(key) + " does not match (" + std::to_string(got) +
         " != " + std::to_string(want) + ")";
}

// Waits until `fd` reports one of `events` (or an error or its end), or
// fails with Timeout at `deadline`; runs `stop` (when given) before each wait
// of at most STOP_POLL.
void wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline,
                const StopCheck& stop) {
  for (;;) {
    if (stop) stop();
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const auto wait = std::clamp<std::int64_t>(left.count(), 0, INT_MAX);
    const auto slice = stop ? std::min<std::int64_t>(wait, STOP_POLL.count()) : wait;
    const int rc = ::poll(&p, 1, static_cast<int>(slice));
    if (rc > 0) return;
    if (rc == 0 && wait == 0) throw Timeout();
    if (rc < 0 && errno != EINTR) throw socket_error("poll");
  }
}

// The host-name lookups of every connection. The system resolver cannot be
// interrupted, so a lookup runs as a pool role that its caller may leave;
// the count keeps lookups stalled on a silent resolver from taking a thread
// each without end.
struct NameLookups {
  std::mutex lock;
  std::condition_variable changed;  // signals a lookup ended
  std::size_t running = 0;          // roles started and not yet ended
};

NameLookups& name_lookups() {
  // Never destroyed: a role its caller left may end while the process exits.
  static NameLookups* const lookups = new NameLookups;
  return *lookups;
}

// Waits on the lookups' signal until `ready()`, running `stop` (when given),
// without the lock, as the wait begins and every STOP_POLL; fails with
// Timeout at `deadline`.
template <typename Ready>
void await_lookups(std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point deadline, const StopCheck& stop,
                   Ready ready) {
  for (;;) {
    if (stop) {
      lock.unlock();
      stop();
      lock.lock();
    }
    if (ready()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw Timeout();
    const auto until = stop ? std::min(deadline, now + STOP_POLL) : deadline;
    name_lookups().changed.wait_until(lock, until, ready);
  }
}

// The IPv4 address of host name `name`, as the system resolver gives it, by
// `deadline` and while `stop` lets the caller wait. A lookup the caller left
// runs on and its answer is dropped.
in_addr resolve_ipv4(const std::string& name, std::chrono::steady_clock::time_point deadline,
                     const StopCheck& stop) {
  struct Answer {
    bool done = false;
    int rc = 0;
    bool found = false;
    in_addr address{};
  };
  NameLookups& lookups = name_lookups();
  auto answer = std::make_shared<Answer>();
  std::unique_lock<std::mutex> lock(lookups.lock);
  await_lookups(lock, deadline, stop, [&] { return lookups.running < MAX_NAME_LOOKUPS; });
  ++lookups.running;
  lock.unlock();
  try {
    ThreadPool::sessions().run("cc-lookup", [name, answer] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
      NameLookups& lookups = name_lookups();
      {
        std::lock_guard<std::mutex> done(lookups.lock);
        answer->rc = rc;
        answer->found = rc == 0 && found != nullptr;
        if (answer->found) {
          answer->address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        }
        answer->done = true;
        --lookups.running;
      }
      if (found != nullptr) freeaddrinfo(found);
      lookups.changed.notify_all();
    });
  } catch (...) {
    lock.lock();
    --lookups.running;
    lock.unlock();
    lookups.changed.notify_all();
    throw;
  }
  lock.lock();
  await_lookups(lock, deadline, stop, [&] { return answer->done; });
  if (!answer->found) {
    throw std::runtime_error("cannot resolve " + name + ": " + gai_strerror(answer->rc));
  }
  return answer->address;
}

// Connects socket `fd`, opened non-blocking, to `addr`, waiting as
// wait_ready does; fails as ::connect does.
void connect_by(int fd, const sockaddr_storage& addr, socklen_t len,
                std::chrono::steady_clock::time_point deadline, const StopCheck& stop) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return;
  // A connect interrupted by a signal goes on in the background, as one in progress.
  if (errno != EINPROGRESS && errno != EINTR) throw socket_error("connect");
  wait_ready(fd, POLLOUT, deadline, stop);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) throw socket_error("getsockopt");
  if (error != 0) throw std::system_error(error, std::system_category(), "connect");
}

std::uint32_t read_be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

}  // namespace

std::uint64_t make_nonce() {
  for (;;) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes");
    std::uint64_t n = 0;
    for (unsigned char b : bytes) n = (n << 8) | b;
    n &= U63_MAX;
    if (n != 0) return n;
  }
}

int open_tcp(const Addrport& where, std::chrono::milliseconds timeout, const StopCheck& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const Addrport to = where.sending_sockaddr();
  const std::uint16_t port = to.checked_port();
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  if (to.family == Addrport::Family::kIPv6) {
    family = AF_INET6;
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    a6->sin6_flowinfo = htonl(to.flowinfo);
    a6->sin6_scope_id = to.checked_scope_id();
    if (inet_pton(AF_INET6, to.address.c_str(), &a6->sin6_addr) != 1) {
      throw std::invalid_argument("not a numeric IPv6 address: " + to.address);
    }
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    if (inet_pton(AF_INET, to.address.c_str(), &a4->sin_addr) != 1) {
      a4->sin_addr = resolve_ipv4(to.address, deadline, stop);
    }
    len = sizeof(sockaddr_in);
  }
  // Non-blocking only while connecting: the connection's reads and writes block.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw socket_error("socket");
  try {
    connect_by(fd, addr, len, deadline, stop);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw socket_error("fcntl");
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

Connection::Connection(int fd, std::optional<std::string> secret, EncryptionPolicy policy,
                       std::chrono::milliseconds handshake_timeout, StopCheck stop)
    : fd_(fd),
      secret_(std::move(secret)),
      policy_(policy),
      self_nonce_(0),
      deadline_(std::chrono::steady_clock::now() + handshake_timeout),
      stop_(std::move(stop)) {
  if (!secret_ && policy_ == EncryptionPolicy::DESIRED) policy_ = EncryptionPolicy::UNENCRYPTED;
  try {
    self_nonce_ = make_nonce();
    handshake();
    deadline_.reset();
    stop_ = nullptr;
  } catch (...) {
    close();
    throw;
  }
}

Connection::~Connection() { close(); }

void Connection::handshake() {
  Table request;
  Table& ctrl = request.ensure_table("_ctrl");
  if (policy_ != EncryptionPolicy::UNENCRYPTED) {
    ctrl.set("_initenc", List{Value(ENCALG_AES256Z), Value(ENCALG_AES256)});
  }
  request.set("_data", Table{{"type", "version"}});
  write(std::move(request), nullptr);

  auto [reply, state] = read();
  if (!is_reply(reply)) throw NotResponse();
  const Table& rctrl = *reply.table("_ctrl");
  const std::string* rseq = rctrl.binary("_rseq");
  if (rseq == nullptr || *rseq != FIRST_SSEQ) throw BadResponse();

  const std::string* encalg = rctrl.binary("_encalg");
  if (!rctrl.contains("_encalg")) {
    if (policy_ == EncryptionPolicy::REQUIRED) {
      throw NotSecure("encryption is required but not available");
    }
    return;
  }
  if (policy_ == EncryptionPolicy::UNENCRYPTED) {
    throw BadNoncing("encryption not requested but peer specified _encalg");
  }
  if (encalg != nullptr && *encalg == ENCALG_AES256Z) {
    encrypted_ = compressed_ = true;
  } else if (encalg != nullptr && *encalg == ENCALG_AES256) {
    encrypted_ = true;
  } else {
    throw BadNoncing("peer specified an invalid _encalg");
  }
}

void Connection::write(Table message, std::shared_ptr<RequestState> state) {
  Table& ctrl = message.ensure_table("_ctrl");
  ctrl.set("_snon", std::to_string(self_nonce_));
  ctrl.set("_sseq", std::to_string(self_next_));
  ctrl.set("_pnon", std::to_string(peer_nonce_));
  const std::uint64_t number = self_next_;
  const bool request = is_request(message);
  if (request) {
    std::lock_guard<std::mutex> lock(lock_);
    outstanding_[number] = state;
  }
  ++self_next_;
  if (encrypted_) {
    ctrl.set("_enc", "1");
  } else {
    ctrl.erase("_enc");
  }
  if (compressed_) {
    ctrl.set("_comp", "1");
  } else {
    ctrl.erase("_comp");
  }

  std::string frame;
  try {
    frame = to_wire(message, secret_, &deflater_);
  } catch (...) {
    --self_next_;
    bool was_waiting = false;
    if (request) {
      std::lock_guard<std::mutex> lock(lock_);
      was_waiting = outstanding_.erase(number) == 1;
    }
    if (was_waiting) throw;
    return;
  }
  send_all(frame);
}

void Connection::send_all(const std::string& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill the process.
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw socket_error("send");
    }
    sent += static_cast<std::size_t>(n);
  }
}

void Connection::receive_exact(char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    // During the handshake a read waits, and runs the stop check, only when
    // nothing is there yet: a call's check asks the RPC library, which costs
    // more than the read.
    const ssize_t n = ::recv(fd_, out + got, count - got, deadline_ ? MSG_DONTWAIT : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (deadline_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_ready(fd_, POLLIN, *deadline_, stop_);
        continue;
      }
      throw socket_error("recv");
    }
    if (n == 0) throw EndOfStream();
    got += static_cast<std::size_t>(n);
  }
}

Connection::Received Connection::read() {
  char header[4];
  receive_exact(header, sizeof header);
  const std::uint32_t length = read_be32(header);
  if (length > MAX_WIRE_SIZE) throw MessageTooBig();
  std::string body(length, '\0');
  receive_exact(body.data(), body.size());
  Table message = from_wire(body, secret_, &inflater_);
  std::shared_ptr<RequestState> state = check(message);
  return {std::move(message), std::move(state)};
}

std::shared_ptr<RequestState> Connection::check(const Table& message) {
  const Table& ctrl = *message.table("_ctrl");
  if (encrypted_ && !ctrl.contains("_enc")) {
    throw BadNoncing("got an unencrypted message on an encrypted connection");
  }
  const std::uint64_t pnon = nonce_field(ctrl, "_pnon");
  if (pnon != self_nonce_) throw BadNoncing(mismatch("_pnon", pnon, self_nonce_));
  const std::uint64_t snon = nonce_field(ctrl, "_snon");
  if (peer_nonce_ == 0) {
    peer_nonce_ = snon;
  } else if (snon != peer_nonce_) {
    throw BadNoncing(mismatch("_snon", snon, peer_nonce_));
  }
  const std::uint64_t sseq = nonce_field(ctrl, "_sseq");
  if (peer_next_ == 0) {
    peer_next_ = sseq;
  } else if (sseq != peer_next_) {
    throw BadNoncing(mismatch("_sseq", sseq, peer_next_));
  }
  ++peer_next_;

  if (!is_reply(message)) return nullptr;
  std::uint64_t rseq = 0;
  switch (read_u63(ctrl.find("_rseq"), &rseq)) {
    case FieldStatus::kMissing:
      throw BadNoncing("no _rseq in _ctrl");
    case FieldStatus::kNotInteger:
      throw BadNoncing("_rseq not an integer");
    case FieldStatus::kOutOfRange:
      // A number, just one that no request of ours can carry.
      throw BadNoncing("_rseq " + canonical_decimal(*ctrl.binary("_rseq")) + " is not outstanding");
    case FieldStatus::kOk:
      break;
  }
  std::lock_guard<std::mutex> lock(lock_);
  auto it = outstanding_.find(rseq);
  if (it == outstanding_.end()) {
    throw BadNoncing("_rseq " + std::to_string(rseq) + " is not outstanding");
  }
  std::shared_ptr<RequestState> state = std::move(it->second);
  outstanding_.erase(it);
  return state;
}

Connection::Outstanding Connection::take_outstanding() {
  std::lock_guard<std::mutex> lock(lock_);
  Outstanding taken;
  taken.swap(outstanding_);
  return taken;
}

void Connection::shutdown() {
  if (::shutdown(fd_, SHUT_RDWR) != 0) throw socket_error("shutdown");
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  ::close(fd_);
}

namespace connection {

std::unique_ptr<Connection> connect(const ChannelValue& where, std::chrono::milliseconds timeout,
                                    StopCheck stop) {
  const Channel channel = channelify(where);
  const EncryptionPolicy policy = channel.encryption_policy(EncryptionPolicy::DESIRED);
  const int fd = open_tcp(channel.addrport, timeout, stop);
  return std::make_unique<Connection>(fd, channel.secret, policy, timeout, std::move(stop));
}

}  // namespace connection
}  // namespace vevez
