// Session: one command-channel connection run by three threads of its own,
// roles on ThreadPool::sessions() that carry their names while they serve
// it: "cc-writer" sends queued messages in order, "cc-reader" receives
// messages and hands each reply to the request waiting for it, and
// "cc-closer" ends everything in one place. Callers queue requests (ask,
// tell) or walk a multi-reply request (sequence). Every request handed to a
// session ends with exactly one outcome: its reply, its own failure, or
// Closing.
#ifndef VEVEZ_SESSION_H_
#define VEVEZ_SESSION_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "vevez/channel.h"
#include "vevez/closer.h"
#include "vevez/connection.h"
#include "vevez/sequence.h"
#include "vevez/stop.h"
#include "vevez/thread_pool.h"
#include "vevez/value.h"

namespace vevez {

// What may wait for the writer thread. Callers queue a request or two at a
// time and the reader one small answer per request from the server, so only
// a server that sends requests without reading the answers reaches either
// bound; the session then ends with MessageTooBig.
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 1024;
inline constexpr std::size_t MAX_QUEUED_BYTES = 32 * 1024 * 1024;
// Items asked for per "next" request when the server offers batching.
inline constexpr int DEFAULT_BATCHING = 20;

// How a request ended without a reply, as plain values: the thread that
// ends the request builds it where it knows the failure, and each waiting
// thread raises a new exception from it, so no exception object is shared
// between threads (their reference counts live in the uninstrumented
// runtime, out of ThreadSanitizer's sight).
struct RequestFailure {
  enum class Kind {
    CLOSING,         // Closing: the session closed before the reply came
    QUEUE_FULL,      // MessageTooBig "send queue full": the session ended flooded
    NEED_SECRET,     // NeedSecret: the message cannot be encrypted
    TOO_LONG,        // std::length_error: a value or key too long to encode
    ENCODER_FAILED,  // std::runtime_error: any other failure of the encoder
  };
  Kind kind;
  // NeedSecret's detail, if any; the text of TOO_LONG and ENCODER_FAILED.
  std::optional<std::string> detail;

  // Throws a new exception of the kind's type, with the detail or text.
  [[noreturn]] void raise() const;
};

// One request handed to a session, and how it ended. Its outcome, the reply
// or a RequestFailure, is stored under the lock in the same step that ends
// the request, and a request ends once.
class RequestState {
 public:
  RequestState(bool return_data, bool raise_error, bool sequence_ok);

  // Waits up to `timeout` for the request to end (Timeout otherwise; the
  // request stays registered), running `stop`, when given, as the wait
  // begins and every STOP_POLL. Raises the failure that ended it, a new
  // exception for each call; then fails with UnexpectedSequence when the
  // reply carries `_seq` and that is not allowed, and with Error when
  // raise_error is set and the reply's `_data` holds `err`. Returns the
  // reply's `_data`, or the whole reply.
  Table get_response(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                     const StopCheck& stop = nullptr);
  // As get_response, for the request's only reader: the reply moves out
  // instead of being copied, so no later call may read it.
  Table take_response(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                      const StopCheck& stop = nullptr);

  // End the request with its reply or with a failure.
  void return_response(Table reply);
  void return_failure(RequestFailure failure);

 private:
  using Outcome = std::variant<Table, RequestFailure>;
  void end(Outcome outcome);
  // get_response's waits and checks; the part of the reply to return.
  Table& await(std::chrono::milliseconds timeout, const StopCheck& stop);

  const bool return_data_;
  const bool raise_error_;
  const bool sequence_ok_;
  std::mutex lock_;
  std::condition_variable done_cv_;
  std::optional<Outcome> outcome_;  // set when the request ends
};

class Session : public ThreadedCloser {
 public:
  // Builds a session on a connection whose handshake succeeded and starts
  // its threads: "cc-closer", then "cc-reader", then "cc-writer". The closer
  // keeps the session alive until the close has finished, also when a caller
  // stopped waiting for it. A started session runs until it is closed, so
  // hold it in a SessionScope (session::connect does).
  static std::shared_ptr<Session> start(std::unique_ptr<Connection> connection);
  ~Session() override;

  // Queues the request whose `_data` is `data` and returns at once; the
  // reply's `_data` comes back. Whatever `data` holds, even members named
  // like sections, travels inside `_data`. Fails with Closing once the close
  // has taken the queue.
  std::shared_ptr<RequestState> ask(Table data, bool raise_error = true, bool sequence_ok = false);
  // As ask, for a whole message built by the caller (its sections and
  // control entries); the whole reply comes back.
  std::shared_ptr<RequestState> ask_message(Table message, bool raise_error = true,
                                            bool sequence_ok = false);

  // ask() followed by take_response(timeout, stop). `stop` also runs first,
  // so that a caller already stopped sends nothing.
  Table tell(Table data, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
             bool raise_error = true, bool sequence_ok = false, const StopCheck& stop = nullptr);

  // A Reader over the multi-reply request whose `_data` is `data`; each of
  // its steps waits as tell does. Sends nothing until the first item is
  // asked for.
  Reader sequence(Table data, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                  int num = DEFAULT_BATCHING, bool raise_error = true, StopCheck stop = nullptr);

  // Queues a message for the writer thread; `state` may be null. Fails with
  // Closing once the close has taken the queue. When the queue is full (see
  // MAX_QUEUED_MESSAGES) it ends the session instead: every queued and every
  // waiting request fails with MessageTooBig, and so does the call.
  void write(Table message, std::shared_ptr<RequestState> state);

  const Connection& connection() const { return *connection_; }

 protected:
  void close_impl() override;

 private:
  // A queued message; no message is the writer's exit marker.
  struct Pending {
    std::optional<Table> message;
    std::shared_ptr<RequestState> state;
    std::size_t size = 0;  // its encoded_size()
  };

  explicit Session(std::unique_ptr<Connection> connection);
  void run_reader();
  void run_writer();

  std::unique_ptr<Connection> connection_;
  std::mutex write_lock_;
  std::condition_variable wake_writer_;
  // Absent once the close has taken it.
  std::optional<std::deque<Pending>> write_queue_;
  std::size_t queued_bytes_ = 0;  // the sizes of the messages in write_queue_
  RoleEnd reader_;
  RoleEnd writer_;
};

// The scope of an open session: leaving it closes the session (waiting up to
// DEFAULT_TIMEOUT) unless it is closed already. Move-only.
class SessionScope {
 public:
  explicit SessionScope(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  SessionScope(SessionScope&&) noexcept = default;
  SessionScope& operator=(SessionScope&&) = delete;
  ~SessionScope();

  Session* operator->() const { return session_.get(); }
  Session& operator*() const { return *session_; }
  const std::shared_ptr<Session>& get() const { return session_; }

 private:
  std::shared_ptr<Session> session_;
};

namespace session {

// Connects to `where` (connection::connect: TCP and handshake on the calling
// thread) and starts a session on it. Its failures are the connection's;
// when it fails no session exists and no thread serves one. `stop` is run
// while the name lookup, the TCP connect and the handshake wait, as
// connection::connect does.
SessionScope connect(const ChannelValue& where, StopCheck stop = nullptr);

}  // namespace session
}  // namespace vevez

#endif  // VEVEZ_SESSION_H_
