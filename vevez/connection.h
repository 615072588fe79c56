// Connection: one TCP connection to a command-channel server, client side.
// It opens the socket, runs the opening "version" exchange that settles
// encryption, stamps every outgoing message with the noncing fields, checks
// them on every incoming one and keeps the requests that await a reply. It
// has no threads: after the handshake a session's reader thread alone calls
// read(), its writer thread alone calls write(), its closer thread alone
// calls shutdown() and close(), and any of its threads may call
// take_outstanding().
#ifndef VEVEZ_CONNECTION_H_
#define VEVEZ_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "vevez/channel.h"
#include "vevez/deflate.h"
#include "vevez/encryption.h"
#include "vevez/stop.h"
#include "vevez/value.h"

namespace vevez {

class RequestState;

// The peer closed the stream before a whole frame arrived. Deliberately
// outside the CCException family: it is a transport event, not a protocol
// failure.
class EndOfStream : public std::runtime_error {
 public:
  EndOfStream() : std::runtime_error("end of stream") {}
};

// The largest nonce or sequence number.
inline constexpr std::uint64_t U63_MAX = (std::uint64_t{1} << 63) - 1;

// The wait for the server: of the TCP connect (the name lookup included),
// of the handshake's answer, of tell, of each step of a sequence, and of a
// session's close.
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT = std::chrono::seconds(300);

class Connection {
 public:
  // Requests written and not answered yet, by their `_sseq`; the state is
  // null for the handshake's own request.
  using Outstanding = std::map<std::uint64_t, std::shared_ptr<RequestState>>;
  using Received = std::pair<Table, std::shared_ptr<RequestState>>;

  // Takes ownership of the connected socket `fd` and runs the handshake on
  // the calling thread, failing with Timeout when the whole version reply
  // has not arrived within `handshake_timeout`. While it waits it runs
  // `stop` (when given) every STOP_POLL, so a caller that has gone ends the
  // handshake with the check's own failure. On failure the socket is closed
  // before the failure leaves. A DESIRED policy without a secret becomes
  // UNENCRYPTED.
  Connection(int fd, std::optional<std::string> secret, EncryptionPolicy policy,
             std::chrono::milliseconds handshake_timeout = DEFAULT_TIMEOUT,
             StopCheck stop = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads one frame, decodes and checks it. Returns the message with the
  // state of the request it answers, or a null state for a request or event
  // from the server. Fails with EndOfStream, MessageTooBig, the decoder's
  // failures, BadNoncing, or std::system_error from the socket.
  Received read();

  // Stamps `message` (adding `_ctrl` when missing), registers a request's
  // state, encodes and sends it. An encoding failure sends nothing, gives the
  // sequence number back and passes to the caller, unless the request was
  // taken by take_outstanding() meanwhile or the message is a reply; then it
  // is dropped silently. A send failure throws std::system_error.
  void write(Table message, std::shared_ptr<RequestState> state);

  // Empties the waiting requests and returns them.
  Outstanding take_outstanding();

  // Shuts the socket down both ways, waking a blocked read(); a socket
  // failure throws std::system_error.
  void shutdown();

  // Closes the socket the first time; later calls do nothing.
  void close();

  bool encrypted() const { return encrypted_; }
  bool compressed() const { return compressed_; }
  EncryptionPolicy encryption_policy() const { return policy_; }
  std::uint64_t self_nonce() const { return self_nonce_; }

 private:
  void handshake();
  void send_all(const std::string& frame);
  // Reads `count` bytes; during the handshake only until its deadline.
  void receive_exact(char* out, std::size_t count);
  // The noncing checks of one incoming message; returns its request state.
  std::shared_ptr<RequestState> check(const Table& message);

  int fd_;
  bool closed_ = false;
  std::optional<std::string> secret_;
  EncryptionPolicy policy_;
  std::uint64_t self_nonce_;
  std::uint64_t self_next_ = 1;
  std::uint64_t peer_nonce_ = 0;
  std::uint64_t peer_next_ = 0;
  bool encrypted_ = false;
  bool compressed_ = false;
  // The connection's DEFLATE streams, one per direction: write() alone uses
  // deflater_ and read() alone inflater_.
  Deflater deflater_;
  Inflater inflater_;
  // Set while the handshake runs; later reads wait as long as the stream
  // lasts, since the session bounds each caller's wait instead.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  StopCheck stop_;   // run while the handshake waits
  std::mutex lock_;  // guards outstanding_ only
  Outstanding outstanding_;
};

// A fresh nonce: 63 random bits from the system's secure source, never 0.
std::uint64_t make_nonce();

// Host-name lookups under way at once, those whose caller has left
// included; a lookup past them waits for one to end.
inline constexpr std::size_t MAX_NAME_LOOKUPS = 32;

// Opens a TCP connection to `addrport`'s sending address and returns the
// socket. IPv4 addresses that are not numeric are resolved by the system
// resolver; IPv6 addresses must be numeric. The lookup and the connect
// together wait at most `timeout`, then fail with Timeout; `stop` (when
// given) runs as each wait begins and every STOP_POLL, and its failure ends
// the wait. The socket is closed before any failure leaves. A failed connect
// throws the socket layer's std::system_error (ECONNREFUSED for a refused
// one).
int open_tcp(const Addrport& addrport, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
             const StopCheck& stop = nullptr);

namespace connection {

// Resolves `where` (channelify), opens the TCP connection within `timeout`
// and completes the handshake within `timeout` more, running `stop` (when
// given) while either waits. The policy is DESIRED unless the channel asks
// for encrypt-only. Fails with the channel failures, the socket's
// std::system_error, EndOfStream when the server closes during the
// handshake, Timeout when the connect or the handshake does not end in time,
// the stop check's own failure, or the handshake's own failures
// (NotResponse, BadResponse, NotSecure, BadNoncing).
std::unique_ptr<Connection> connect(const ChannelValue& where,
                                    std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                                    StopCheck stop = nullptr);

}  // namespace connection
}  // namespace vevez

#endif  // VEVEZ_CONNECTION_H_
