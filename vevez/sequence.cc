/*
 * Implements Reader, which turns a server's multi-reply sequence into items handed out one per
 * next() call. fetch() sends the first request, then "next" requests carrying the server's `_seq`,
 * and sets done_ once a reply lacks `_more`. Batch replies are split into datas_, which next()
 * drains before asking the session again. tell() runs each round trip through the session with the
 * caller's stop check and overlap work.
 */
#include "vevez/sequence.h"

#include <utility>

#include "vevez/exceptions.h"
#include "vevez/session.h"

namespace vevez {

Reader::Reader(std::shared_ptr<Session> session, Table data, std::chrono::milliseconds timeout,
               int num, bool raise_error, StopCheck stop)
    : session_(std::move(session)),
      request_(std::move(data)),
      timeout_(timeout),
      num_(num),
      raise_error_(raise_error),
      stop_(std::move(stop)) {}

std::optional<Table> Reader::next(const std::function<void()>& while_waiting) {
  // Items left from an earlier batch come out first, with no traffic, no stop check and no `err`
  // test.
  if (!datas_.empty()) {
    Table item = std::move(datas_.front());
    datas_.pop_front();
    return item;
  }
  if (done_) return std::nullopt;
  std::optional<Table> candidate = fetch(while_waiting);
  // A final reply that holds nothing but its `type` carries no item.
  if (!candidate || (done_ && candidate->size() == 1)) {
    datas_.clear();
    return std::nullopt;
  }
  // Only the candidate is tested for `err`; batch elements queued in datas_ are later handed out
  // unchecked.
  if (raise_error_) {
    if (const Value* err = candidate->find("err")) {
      const std::string* text = err->if_binary();
      throw Error(text != nullptr ? *text : std::string());
    }
  }
  return candidate;
}

Table Reader::tell(Table message, const std::function<void()>& while_waiting) {
  // As Session::tell for a whole message, with the caller's work between
  // the request and the wait. The whole reply comes back: its `_ctrl`
  // steers the sequence.
  if (stop_) stop_();
  // sequence_ok is true because sequence replies carry `_seq`, which RequestState otherwise
  // rejects as UnexpectedSequence; raise_error is false so the `err` test happens in next() on the
  // item instead.
  const std::shared_ptr<RequestState> state =
      session_->ask_message(std::move(message), /*raise_error=*/false, /*sequence_ok=*/true);
  if (while_waiting) while_waiting();
  return state->take_response(timeout_, stop_);
}

std::optional<Table> Reader::fetch(const std::function<void()>& while_waiting) {
  if (first_) {
    first_ = false;
    Table reply = tell(Table{{"_data", request_}}, while_waiting);
    const Table& ctrl = *reply.table("_ctrl");
    // Batching is used only when the first reply holds `_batch` and a positive num was given;
    // otherwise each next request yields one item.
    batch_ = ctrl.contains("_batch") && num_ > 0;
    if (ctrl.contains("_more")) {
      const std::string* seq = ctrl.binary("_seq");
      if (seq == nullptr) throw BadSequence();
      seq_ = *seq;
    } else {
      done_ = true;
    }
    return std::move(*reply.table("_data"));
  }

  Table request;
  Table& next_ctrl = request.ensure_table("_ctrl");
  // The `_seq` from the first reply is sent back unchanged on every next request.
  next_ctrl.set("_seq", Value::from_bytes(seq_));
  if (batch_) next_ctrl.set("_num", num_);
  request.set("_data", Table{{"type", "next"}});
  Table reply = tell(std::move(request), while_waiting);
  if (!reply.table("_ctrl")->contains("_more")) done_ = true;
  Table& data = *reply.table("_data");
  Value* list = batch_ ? data.find("list") : nullptr;
  // A batch reply without `list`, or any reply when not batching, is a single item.
  if (list == nullptr) return std::move(data);
  List* items = list->if_list();
  if (items == nullptr) throw BadSequence();
  // An empty list ends the sequence even when the reply still carried `_more`.
  if (items->empty()) {
    done_ = true;
    return std::nullopt;
  }
  // All elements are checked before any is moved, so a bad element throws with datas_ unchanged.
  for (const Value& item : *items) {
    if (!item.is_table()) throw BadSequence("batch item is not a table");
  }
  // The reply is this call's own: its items move, not copy.
  for (Value& item : *items) datas_.push_back(std::move(item.table()));
  Table candidate = std::move(datas_.front());
  datas_.pop_front();
  return candidate;
}

}  // namespace vevez
