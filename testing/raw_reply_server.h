// A TCP stand-in for an HTTP server that answers every request with fixed
// bytes, part at once and part one byte at a time: for replies that no HTTP
// server library sends, such as a trickled reply or an oversized head.
#ifndef TESTING_RAW_REPLY_SERVER_H_
#define TESTING_RAW_REPLY_SERVER_H_

#include <chrono>
#include <memory>
#include <string>

namespace testutil {

// What each connection gets once its request head has arrived: `at_once`,
// then each byte of `trickled` after a pause of `pause`.
struct RawReply {
  std::string at_once;
  std::string trickled;
  std::chrono::milliseconds pause{0};
};

class RawReplyServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves one connection at a time,
  // each until the client hangs up. Throws std::runtime_error when it cannot
  // listen.
  explicit RawReplyServer(RawReply reply);
  // Stops at once, in the middle of a reply too.
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  // "127.0.0.1:<port>".
  std::string host_port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testutil

#endif  // TESTING_RAW_REPLY_SERVER_H_
