// A command-channel server stand-in for tests: listens on loopback at a free
// port, runs the server side of the handshake with its own nonce and a
// chosen first `_sseq`, grants encryption as told, and answers requests from
// a table of handlers by request type. Canned handlers cover plain and error
// replies, multi-reply sequences with and without batching, and the faults a
// client must survive. Every message it receives is recorded for checks.
#ifndef TESTING_CCSERVER_H_
#define TESTING_CCSERVER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vevez/value.h"

namespace testutil {

// Changes a stamped message just before it is encoded.
using CcEdit = std::function<void(vevez::Table& message)>;

// The server side of one accepted connection; handlers run on its thread.
class CcPeer {
 public:
  // Uses the socket `fd` without owning it.
  CcPeer(int fd, std::optional<std::string> secret);
  CcPeer(const CcPeer&) = delete;
  CcPeer& operator=(const CcPeer&) = delete;

  // Adds the noncing fields (own nonce, next `_sseq`, the client's nonce)
  // and, on an encrypted connection, the encryption instructions.
  void stamp(vevez::Table& message);
  // Stamps (unless told not to encrypt: then no `_enc`), applies `edit`,
  // encodes and sends one message.
  void send(vevez::Table message, const CcEdit& edit = nullptr, bool encrypt = true);
  // A reply to `request` whose `_data` is the request's `type` then `fields`;
  // `ctrl` entries are added to the reply's `_ctrl`.
  void reply(const vevez::Table& request, const vevez::Table& fields, const vevez::Table& ctrl = {},
             const CcEdit& edit = nullptr);
  void send_raw(const std::string& bytes);
  // Ends the stream both ways: the client's reader sees its end.
  void close();

  // Reads one frame and decodes it; nullopt at the end of the stream.
  std::optional<vevez::Table> receive();

  // Noncing state, for handlers that forge fields.
  std::uint64_t nonce() const { return nonce_; }
  std::uint64_t next_sseq() const { return next_sseq_; }
  void set_next_sseq(std::uint64_t n) { next_sseq_ = n; }
  void learn_client_nonce(std::uint64_t n) { client_nonce_ = n; }
  void set_encryption(bool encrypted, bool compressed) {
    encrypted_ = encrypted;
    compressed_ = compressed;
  }

  // Handlers for "next" requests by `_seq`, kept by sequence handlers.
  std::map<std::string, std::function<void(CcPeer&, const vevez::Table&)>> continuations;

 private:
  int fd_;
  bool closed_ = false;
  std::optional<std::string> secret_;
  std::uint64_t nonce_;
  std::uint64_t next_sseq_ = 1;
  std::uint64_t client_nonce_ = 0;
  bool encrypted_ = false;
  bool compressed_ = false;
};

using CcHandler = std::function<void(CcPeer& peer, const vevez::Table& request)>;

struct CcServerOptions {
  enum class Handshake {
    kNormal,        // the version reply
    kClose,         // read the version request, then close the stream
    kRequestFirst,  // a request from the server instead of the reply
    kEventFirst,    // an event instead of the reply
    kSilent,        // read the version request, never answer, keep the stream
  };
  std::optional<std::string> secret;
  // The algorithm granted when the client offers encryption ("aes256z",
  // "aes256", or any other text to test refusal); empty grants nothing.
  std::string grant = "aes256z";
  // Names `grant` in `_encalg` even when the client offered nothing.
  bool grant_unoffered = false;
  std::uint64_t first_sseq = 7;
  Handshake handshake = Handshake::kNormal;
  // Applied to the stamped version reply before it is encoded.
  CcEdit edit_version_reply;
  bool ipv6 = false;
  // Keeps every message received for received(), handshakes() and
  // wait_received(); a long-running stand-in turns it off.
  bool record = true;
};

class CcServer {
 public:
  explicit CcServer(CcServerOptions options = {});
  ~CcServer();
  CcServer(const CcServer&) = delete;
  CcServer& operator=(const CcServer&) = delete;

  // Answers requests of `type` with `handler`. Types without a handler get
  // the error reply "unknown request type".
  void on(const std::string& type, CcHandler handler);

  std::uint16_t port() const { return port_; }
  // A channel literal for this server: address, port and the secret ("*"
  // for none).
  std::string channel() const;

  // Every message received after the handshakes, in arrival order (none
  // unless `record`).
  std::vector<vevez::Table> received() const;
  // The version requests of the handshakes.
  std::vector<vevez::Table> handshakes() const;
  // Waits up to five seconds until `count` messages were received.
  bool wait_received(std::size_t count) const;
  // Waits up to five seconds until `count` connections have ended, by
  // either side.
  bool wait_ended(std::size_t count) const;

 private:
  void accept_loop();
  // A peer thread's loop: serves accepted connections until the server ends.
  void serve_connections();
  void serve(int fd);
  bool handshake(CcPeer& peer);
  void dispatch(CcPeer& peer, const vevez::Table& message);

  const CcServerOptions options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  bool stopping_ = false;
  std::map<std::string, CcHandler> handlers_;
  std::vector<vevez::Table> received_;
  std::vector<vevez::Table> handshakes_;
  std::size_t ended_ = 0;
  std::vector<int> peer_fds_;  // the connections accepted and not ended
  // Threads that serve connections, one at a time each: started when every
  // one is busy and kept until the server ends, since starting a thread
  // costs more than serving a small connection.
  std::vector<std::thread> peers_;
  std::condition_variable peer_wake_;  // signals accepted_ or stopping_
  std::deque<int> accepted_;           // connections no thread has taken yet
  std::size_t idle_peers_ = 0;         // threads waiting for a connection
};

// Canned handlers.
// Replies with `fields` after the request's type.
CcHandler reply_with(vevez::Table fields);
// Replies with the request's own `_data` fields.
CcHandler echo();
// An error reply with `err` = text.
CcHandler reply_error(std::string text);
// Never answers.
CcHandler no_reply();
// Closes the stream instead of answering.
CcHandler close_stream();
// Sends an event and a request of its own, then answers with `fields`.
CcHandler event_and_request_first(vevez::Table fields);
// Answers with an `_sseq` one above the expected one.
CcHandler bad_sseq();
// Sends a frame header announcing MAX_WIRE_SIZE + 1 bytes.
CcHandler too_big_frame();
// Answers without encryption although the connection is encrypted.
CcHandler unencrypted_reply();
// Replies with `fields` and the extra control entries `ctrl`.
CcHandler reply_with_ctrl(vevez::Table fields, vevez::Table ctrl);
// Instead of answering, sends `count` requests of its own whose `type` is
// `type_size` bytes long, reading nothing meanwhile.
CcHandler flood_requests(std::size_t count, std::size_t type_size);

struct SequenceStyle {
  // Offers `_batch`; "next" replies carry up to `_num` items in `list`.
  bool batch = false;
  // Unbatched: after the last item, one more reply holding only `type`.
  bool final_type_only = false;
  // Batched: after the last items, a reply with an empty `list` and `_more`.
  bool end_with_empty_list = false;
  // The first reply carries `_more` but no `_seq`.
  bool omit_seq = false;
};
// A multi-reply request giving `items` (each the fields after `type`).
CcHandler sequence(std::vector<vevez::Table> items, SequenceStyle style = {});
// A multi-reply request that never ends: every reply, unbatched, carries
// `item` and `_more`.
CcHandler endless_sequence(vevez::Table item);

}  // namespace testutil

#endif  // TESTING_CCSERVER_H_
