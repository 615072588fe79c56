#include "testing/ccserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "vevez/connection.h"
#include "vevez/encryption.h"
#include "vevez/message.h"
#include "vevez/wire.h"

namespace testutil {
namespace {

using vevez::Table;
using vevez::Value;

// The stand-in reads larger frames than a client would, so that a client's
// oversized message shows up in the test rather than as a dropped stream.
constexpr std::size_t READ_LIMIT = 64 * 1024 * 1024;

// Gives empty text when `_ctrl` or the key is absent; at the handshake that empty text makes
// std::stoull throw, which ends the connection in serve.
std::string ctrl_text(const Table& message, std::string_view key) {
  const Table* ctrl = message.table("_ctrl");
  const std::string* v = ctrl != nullptr ? ctrl->binary(key) : nullptr;
  return v != nullptr ? *v : std::string();
}

std::string type_of(const Table& message) {
  const Table* data = message.table("_data");
  const std::string* type = data != nullptr ? data->binary("type") : nullptr;
  return type != nullptr ? *type : std::string();
}

// recv may return fewer bytes than asked, so this loops; an interrupted call is retried, while 0
// (the client closed) or an error gives false.
bool read_exact(int fd, char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CcPeer::CcPeer(int fd, std::optional<std::string> secret)
    : fd_(fd), secret_(std::move(secret)), nonce_(vevez::make_nonce()) {}

void CcPeer::close() {
  closed_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

// `_sseq` takes the counter and then advances it, so with first_sseq 7 the version reply carries 7
// and the next message 8; `_pnon` echoes the client's `_snon` learnt at the handshake.
void CcPeer::stamp(Table& message) {
  Table& ctrl = message.ensure_table("_ctrl");
  ctrl.set("_snon", std::to_string(nonce_));
  ctrl.set("_sseq", std::to_string(next_sseq_++));
  ctrl.set("_pnon", std::to_string(client_nonce_));
  if (encrypted_) ctrl.set("_enc", "1");
  if (compressed_) ctrl.set("_comp", "1");
}

// Stamping comes before the edit, so an edit sees and may overwrite the stamped fields; with
// `encrypt` false the encryption flags are removed after stamping, and the counter still advances.
void CcPeer::send(Table message, const CcEdit& edit, bool encrypt) {
  stamp(message);
  if (!encrypt) {
    message.table("_ctrl")->erase("_enc");
    message.table("_ctrl")->erase("_comp");
  }
  if (edit) edit(message);
  send_raw(vevez::to_wire(message, secret_));
}

void CcPeer::reply(const Table& request, const Table& fields, const Table& ctrl,
                   const CcEdit& edit) {
  Table message = vevez::reply_to(request);
  for (const auto& [key, value] : ctrl) message.table("_ctrl")->set(key, value);
  for (const auto& [key, value] : fields) message.table("_data")->set(key, value);
  send(std::move(message), edit);
}

// MSG_NOSIGNAL keeps a write to a closed client from raising SIGPIPE; the loop covers partial
// writes and stops once close() has run.
void CcPeer::send_raw(const std::string& bytes) {
  std::size_t sent = 0;
  while (!closed_ && sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; the test sees that on its side
    sent += static_cast<std::size_t>(n);
  }
}

// A frame is a 4-byte big-endian length and then the body, so header bytes 00 00 01 00 announce
// 256 bytes. A length above READ_LIMIT ends the stream before anything is allocated, and a short
// body also gives nullopt.
std::optional<Table> CcPeer::receive() {
  if (closed_) return std::nullopt;
  char header[4];
  if (!read_exact(fd_, header, sizeof header)) return std::nullopt;
  const auto* u = reinterpret_cast<const unsigned char*>(header);
  const std::size_t length = (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) |
                             (std::size_t{u[2]} << 8) | std::size_t{u[3]};
  if (length > READ_LIMIT) return std::nullopt;
  std::string body(length, '\0');
  if (!read_exact(fd_, body.data(), length)) return std::nullopt;
  return vevez::from_wire(body, secret_);
}

CcServer::CcServer(CcServerOptions options) : options_(std::move(options)) {
  const int family = options_.ipv6 ? AF_INET6 : AF_INET;
  listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::system_category(), "socket");
  // The address is zeroed, so the port stays 0 and the kernel picks a free one, which getsockname
  // reads back.
  sockaddr_storage addr{};
  socklen_t len;
  if (options_.ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int saved = errno;
    ::close(listen_fd_);
    throw std::system_error(saved, std::system_category(), "listen");
  }
  port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Everything is signalled under the lock, so the acceptor cannot queue a connection that no
// shutdown reaches. Shutting the listening socket makes accept4 fail, which ends accept_loop. The
// acceptor is joined before the peers because it is the only thread that adds to peers_.
CcServer::~CcServer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    // Wakes the acceptor, every peer blocked in a receive and every idle one.
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : peer_fds_) ::shutdown(fd, SHUT_RDWR);
    peer_wake_.notify_all();
  }
  acceptor_.join();
  // No thread starts any more; each ends once the connections are served.
  for (std::thread& peer : peers_) peer.join();
  ::close(listen_fd_);
}

void CcServer::on(const std::string& type, CcHandler handler) {
  std::lock_guard<std::mutex> lock(lock_);
  handlers_[type] = std::move(handler);
}

std::string CcServer::channel() const {
  const std::string address = options_.ipv6 ? "::1" : "127.0.0.1";
  return address + "#" + std::to_string(port_) + "#" + options_.secret.value_or("*");
}

std::vector<Table> CcServer::received() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_;
}

std::vector<Table> CcServer::handshakes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return handshakes_;
}

bool CcServer::wait_received(std::size_t count) const {
  std::unique_lock<std::mutex> lock(lock_);
  return arrived_.wait_for(lock, std::chrono::seconds(5),
                           [&] { return received_.size() >= count; });
}

bool CcServer::wait_ended(std::size_t count) const {
  std::unique_lock<std::mutex> lock(lock_);
  return arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_ >= count; });
}

void CcServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // errno is taken at once, before another call can overwrite it. Interrupted and aborted
    // accepts are retried; any other error, such as the one after the destructor's shutdown, ends
    // the loop.
    const int error = errno;
    std::lock_guard<std::mutex> lock(lock_);
    if (fd < 0) {
      if (error == EINTR || error == ECONNABORTED) continue;
      return;
    }
    if (stopping_) {
      ::close(fd);
      return;
    }
    peer_fds_.push_back(fd);
    accepted_.push_back(fd);
    // Every accepted connection has a waiting thread or a new one of its own.
    if (accepted_.size() > idle_peers_) {
      peers_.emplace_back([this] { serve_connections(); });
    } else {
      peer_wake_.notify_one();
    }
  }
}

void CcServer::serve_connections() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // The idle count rises before the wait so the acceptor can hand work to this thread. The wait
    // ends with an empty queue only when stopping, and that is the one way out.
    ++idle_peers_;
    peer_wake_.wait(lock, [this] { return stopping_ || !accepted_.empty(); });
    --idle_peers_;
    if (accepted_.empty()) return;
    const int fd = accepted_.front();
    accepted_.pop_front();
    // The lock is released while serving so other peers, the acceptor and the test's own calls are
    // not held up.
    lock.unlock();
    serve(fd);
    lock.lock();
  }
}

void CcServer::serve(int fd) {
  try {
    CcPeer peer(fd, options_.secret);
    if (handshake(peer)) {
      while (std::optional<Table> message = peer.receive()) dispatch(peer, *message);
    }
  } catch (const std::exception&) {
    // A message the stand-in cannot decode ends its side of the stream.
  }
  // Closed under the lock, so the destructor never shuts down a reused number.
  std::lock_guard<std::mutex> lock(lock_);
  std::erase(peer_fds_, fd);
  ::close(fd);
  ++ended_;
  arrived_.notify_all();
}

bool CcServer::handshake(CcPeer& peer) {
  std::optional<Table> request = peer.receive();
  if (!request) return false;
  if (options_.record) {
    std::lock_guard<std::mutex> lock(lock_);
    handshakes_.push_back(*request);
  }
  // The client's nonce and the first `_sseq` are set before any send, so the messages of the fault
  // modes carry them too.
  peer.learn_client_nonce(std::stoull(ctrl_text(*request, "_snon")));
  peer.set_next_sseq(options_.first_sseq);
  switch (options_.handshake) {
    case CcServerOptions::Handshake::kClose:
      peer.close();
      return false;
    case CcServerOptions::Handshake::kRequestFirst:
      peer.send(Table{{"_data", Table{{"type", "status"}}}});
      return true;
    case CcServerOptions::Handshake::kSilent:
      return true;
    case CcServerOptions::Handshake::kEventFirst:
      peer.send(Table{{"_ctrl", Table{{"_evt", "1"}}}, {"_data", Table{{"type", "event"}}}});
      return true;
    case CcServerOptions::Handshake::kNormal:
      break;
  }
  const bool offered = request->table("_ctrl")->contains("_initenc");
  const bool grant = !options_.grant.empty() && (offered || options_.grant_unoffered);
  Table reply = vevez::reply_to(*request);
  if (grant) reply.table("_ctrl")->set("_encalg", options_.grant);
  reply.table("_data")->set("version", "stand-in 1");
  peer.send(std::move(reply), options_.edit_version_reply);
  // Encryption is switched on only after the version reply is sent, so that reply itself goes out
  // plain. A grant text other than the two known algorithms is still named in `_encalg` but leaves
  // the connection unencrypted.
  if (grant) {
    const bool compressed = options_.grant == vevez::ENCALG_AES256Z;
    peer.set_encryption(compressed || options_.grant == vevez::ENCALG_AES256, compressed);
  }
  return true;
}

void CcServer::dispatch(CcPeer& peer, const Table& message) {
  // The handler is copied under the lock and run without it, so a handler may block or call on()
  // without deadlocking on lock_.
  CcHandler handler;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Every message after the handshake is recorded, replies and events included, before
    // non-requests are dropped.
    if (options_.record) {
      received_.push_back(message);
      arrived_.notify_all();
    }
    if (!vevez::is_request(message)) return;
    auto it = handlers_.find(type_of(message));
    if (it != handlers_.end()) handler = it->second;
  }
  const std::string seq = ctrl_text(message, "_seq");
  if (type_of(message) == "next" && peer.continuations.count(seq) != 0) {
    auto next = peer.continuations[seq];
    next(peer, message);
  } else if (handler) {
    handler(peer, message);
  } else {
    peer.send(vevez::error(message, "unknown request type"));
  }
}

CcHandler reply_with(Table fields) {
  return [fields = std::move(fields)](CcPeer& peer, const Table& request) {
    peer.reply(request, fields);
  };
}

CcHandler echo() {
  return [](CcPeer& peer, const Table& request) {
    Table fields = *request.table("_data");
    fields.erase("type");
    peer.reply(request, fields);
  };
}

CcHandler reply_error(std::string text) {
  return [text = std::move(text)](CcPeer& peer, const Table& request) {
    peer.send(vevez::error(request, text));
  };
}

CcHandler no_reply() {
  return [](CcPeer&, const Table&) {};
}

CcHandler close_stream() {
  return [](CcPeer& peer, const Table&) { peer.close(); };
}

CcHandler event_and_request_first(Table fields) {
  return [fields = std::move(fields)](CcPeer& peer, const Table& request) {
    // The second message has no `_evt` and has a `type`, so the client meets a server request
    // before its own reply.
    peer.send(Table{{"_ctrl", Table{{"_evt", "1"}}}, {"_data", Table{{"type", "zone.changed"}}}});
    peer.send(Table{{"_ctrl", Table{}}, {"_data", Table{{"type", "status"}}}});
    peer.reply(request, fields);
  };
}

CcHandler bad_sseq() {
  return [](CcPeer& peer, const Table& request) {
    // The edit runs after stamping and reads the stamped `_sseq`, so an expected 9 goes out as 10;
    // the counter has already moved on, so the next message is also stamped 10.
    peer.reply(request, Table{}, Table{}, [](Table& message) {
      Table& ctrl = *message.table("_ctrl");
      ctrl.set("_sseq", std::to_string(std::stoull(*ctrl.binary("_sseq")) + 1));
    });
  };
}

CcHandler too_big_frame() {
  return [](CcPeer& peer, const Table&) {
    const std::uint32_t length = vevez::MAX_WIRE_SIZE + 1;
    std::string header{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
    peer.send_raw(header + std::string(64, '\0'));
  };
}

CcHandler unencrypted_reply() {
  return [](CcPeer& peer, const Table& request) {
    Table reply = vevez::reply_to(request);
    peer.send(std::move(reply), nullptr, /*encrypt=*/false);
  };
}

// Each send stamps its own copy, so every flooded request gets a fresh `_sseq`; nothing is read
// meanwhile, so send_raw can block once the socket buffers fill.
CcHandler flood_requests(std::size_t count, std::size_t type_size) {
  return [count, type_size](CcPeer& peer, const Table&) {
    const Table request{{"_data", Table{{"type", std::string(type_size, 'r')}}}};
    for (std::size_t i = 0; i < count; ++i) peer.send(request);
  };
}

CcHandler reply_with_ctrl(Table fields, Table ctrl) {
  return [fields = std::move(fields), ctrl = std::move(ctrl)](CcPeer& peer, const Table& request) {
    peer.reply(request, fields, ctrl);
  };
}

namespace {

// One running sequence on one connection: the items and the next to give.
struct SequenceRun {
  std::vector<Table> items;
  std::size_t next = 1;
  SequenceStyle style;

  // Unbatched, three items with final_type_only give replies with items 0, 1 and 2 and then one
  // with no fields, after which next is 4 and this is false; without the flag it turns false once
  // item 2 is sent. Batched with end_with_empty_list, it stays true after the items run out.
  bool more() const {
    if (style.batch) return next < items.size() || style.end_with_empty_list;
    return next < items.size() || (style.final_type_only && next == items.size());
  }
};

}  // namespace

CcHandler endless_sequence(Table item) {
  return [item = std::move(item)](CcPeer& peer, const Table& request) {
    // The sequence id uses the `_sseq` this reply is about to be stamped with, which is unique on
    // the connection.
    const std::string seq = "q" + std::to_string(peer.next_sseq());
    peer.reply(request, item, Table{{"_more", "1"}, {"_seq", seq}});
    peer.continuations[seq] = [item](CcPeer& peer, const Table& next) {
      peer.reply(next, item, Table{{"_more", "1"}});
    };
  };
}

CcHandler sequence(std::vector<Table> items, SequenceStyle style) {
  return [items = std::move(items), style](CcPeer& peer, const Table& request) {
    // Each request gets its own run, shared with the continuation so that its position survives
    // across "next" requests.
    auto run = std::make_shared<SequenceRun>();
    run->items = items;
    run->style = style;
    const std::string seq = "q" + std::to_string(peer.next_sseq());

    Table ctrl;
    if (style.batch) ctrl.set("_batch", "1");
    const bool more = run->more();
    if (more) {
      ctrl.set("_more", "1");
      // With omit_seq the continuation is still stored under `seq`, but the client never learns
      // that id.
      if (!style.omit_seq) ctrl.set("_seq", seq);
    }
    peer.reply(request, run->items.empty() ? Table{} : run->items.front(), ctrl);
    if (!more) return;

    peer.continuations[seq] = [run](CcPeer& peer, const Table& next) {
      Table fields;
      if (run->style.batch) {
        const std::string* num = next.table("_ctrl")->binary("_num");
        // Without `_num` one item is sent; with 5 items and `_num` 3, the first "next" gets items
        // 1 to 3 and the second gets item 4.
        const std::size_t want = num != nullptr ? std::stoul(*num) : 1;
        vevez::List list;
        while (list.size() < want && run->next < run->items.size()) {
          list.push_back(run->items[run->next++]);
        }
        fields.set("list", std::move(list));
      } else {
        if (run->next < run->items.size()) fields = run->items[run->next];
        ++run->next;
      }
      Table ctrl;
      if (run->more()) ctrl.set("_more", "1");
      peer.reply(next, fields, ctrl);
    };
  };
}

}  // namespace testutil
