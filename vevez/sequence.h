// Reader: walks a multi-reply ("mget") request item by item. The first
// request is sent when the first item is asked for; "next" requests follow
// only when the caller wants an item beyond those already received, so the
// session stays open while the caller works. When the server offers
// batching, each "next" asks for up to `num` items at once.
#ifndef VEVEZ_SEQUENCE_H_
#define VEVEZ_SEQUENCE_H_

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vevez/stop.h"
#include "vevez/value.h"

namespace vevez {

class Session;

class Reader {
 public:
  // `data` is the `_data` table of the first request. Each round trip waits
  // up to `timeout` and runs `stop` as RequestState::get_response does. Use
  // Session::sequence.
  Reader(std::shared_ptr<Session> session, Table data, std::chrono::milliseconds timeout, int num,
         bool raise_error, StopCheck stop);

  // The next item (a reply's `_data`, or an element of a batch reply's
  // `list`), or nullopt once the sequence has ended. Fails with the
  // session's failures (Timeout, Closing), the stop check's, BadSequence for
  // a malformed sequence, and Error for an item holding `err` when
  // raise_error is set. `while_waiting`, when given, runs on the calling
  // thread only when a request has been sent and before its reply is waited
  // for, so that the caller's work on items already taken overlaps the
  // server's; what it throws leaves next() as it is.
  std::optional<Table> next(const std::function<void()>& while_waiting = nullptr);

 private:
  // Sends the next round trip and returns its candidate item, or nullopt
  // when an empty batch ended the sequence.
  std::optional<Table> fetch(const std::function<void()>& while_waiting);
  Table tell(Table message, const std::function<void()>& while_waiting);

  std::shared_ptr<Session> session_;
  Table request_;
  std::chrono::milliseconds timeout_;
  int num_;
  bool raise_error_;
  StopCheck stop_;
  bool first_ = true;
  bool done_ = false;
  bool batch_ = false;
  std::string seq_;
  std::deque<Table> datas_;
};

}  // namespace vevez

#endif  // VEVEZ_SEQUENCE_H_
