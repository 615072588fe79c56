#include "vevez/session.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "vevez/exceptions.h"
#include "vevez/message.h"
#include "vevez/wire.h"

namespace vevez {
namespace {

void fail_closing(const std::shared_ptr<RequestState>& state) {
  if (state) state->return_failure(RequestFailure{RequestFailure::Kind::CLOSING, std::nullopt});
}

}  // namespace

void RequestFailure::raise() const {
  switch (kind) {
    case Kind::CLOSING:
      throw Closing();
    case Kind::QUEUE_FULL:
      throw MessageTooBig("send queue full");
    case Kind::NEED_SECRET:
      if (detail) throw NeedSecret(*detail);
      throw NeedSecret();
    case Kind::TOO_LONG:
      throw std::length_error(detail.value_or(""));
    case Kind::ENCODER_FAILED:
      break;
  }
  throw std::runtime_error(detail.value_or(""));
}

RequestState::RequestState(bool return_data, bool raise_error, bool sequence_ok)
    : return_data_(return_data), raise_error_(raise_error), sequence_ok_(sequence_ok) {}

void RequestState::return_response(Table reply) { end(std::move(reply)); }

void RequestState::return_failure(RequestFailure failure) { end(std::move(failure)); }

void RequestState::end(Outcome outcome) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The first outcome stands: once set it never changes, so the waiter
    // may read it after letting go of the lock.
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  // After the lock, so the waiter wakes to a free lock; whoever ends the
  // request holds a share of it.
  done_cv_.notify_all();
}

Table RequestState::get_response(std::chrono::milliseconds timeout, const StopCheck& stop) {
  // A copy: a later caller of get_response sees the same reply.
  return await(timeout, stop);
}

Table RequestState::take_response(std::chrono::milliseconds timeout, const StopCheck& stop) {
  return std::move(await(timeout, stop));
}

Table& RequestState::await(std::chrono::milliseconds timeout, const StopCheck& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (stop) {
      // The check is the caller's code: it runs without the lock, which the
      // reader needs to deliver the reply.
      lock.unlock();
      stop();
      lock.lock();
    }
    if (outcome_) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw Timeout();
    const auto until = stop ? std::min(deadline, now + STOP_POLL) : deadline;
    done_cv_.wait_until(lock, until, [this] { return outcome_.has_value(); });
  }
  if (const auto* failure = std::get_if<RequestFailure>(&*outcome_)) failure->raise();
  Table& reply = std::get<Table>(*outcome_);
  if (!sequence_ok_ && reply.table("_ctrl")->contains("_seq")) throw UnexpectedSequence();
  Table& data = *reply.table("_data");
  if (raise_error_) {
    // The decoder has checked that a received `err` is text.
    if (const std::string* err = data.binary("err")) throw Error(*err);
  }
  return return_data_ ? data : reply;
}

std::shared_ptr<Session> Session::start(std::unique_ptr<Connection> connection) {
  std::shared_ptr<Session> session(new Session(std::move(connection)));
  session->start_closer();
  try {
    ThreadPool& pool = ThreadPool::sessions();
    session->reader_ = pool.run("cc-reader", [s = session.get()] { s->run_reader(); });
    session->writer_ = pool.run("cc-writer", [s = session.get()] { s->run_writer(); });
  } catch (...) {
    // No threads to run the session: close it with whatever did start.
    session->request_close();
    session->mark_started();
    throw;
  }
  session->mark_started();
  return session;
}

Session::Session(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), write_queue_(std::in_place) {}

Session::~Session() = default;

std::shared_ptr<RequestState> Session::ask(Table data, bool raise_error, bool sequence_ok) {
  auto state = std::make_shared<RequestState>(/*return_data=*/true, raise_error, sequence_ok);
  write(Table{{"_data", std::move(data)}}, state);
  return state;
}

std::shared_ptr<RequestState> Session::ask_message(Table message, bool raise_error,
                                                   bool sequence_ok) {
  auto state = std::make_shared<RequestState>(/*return_data=*/false, raise_error, sequence_ok);
  write(std::move(message), state);
  return state;
}

Table Session::tell(Table data, std::chrono::milliseconds timeout, bool raise_error,
                    bool sequence_ok, const StopCheck& stop) {
  if (stop) stop();
  return ask(std::move(data), raise_error, sequence_ok)->take_response(timeout, stop);
}

Reader Session::sequence(Table data, std::chrono::milliseconds timeout, int num, bool raise_error,
                         StopCheck stop) {
  return Reader(std::static_pointer_cast<Session>(shared_from_this()), std::move(data), timeout,
                num, raise_error, std::move(stop));
}

void Session::write(Table message, std::shared_ptr<RequestState> state) {
  const std::size_t size = encoded_size(message);
  std::vector<Pending> dropped;
  {
    std::unique_lock<std::mutex> lock(write_lock_);
    if (!write_queue_) throw Closing();
    if (write_queue_->size() < MAX_QUEUED_MESSAGES && queued_bytes_ < MAX_QUEUED_BYTES) {
      write_queue_->push_back(Pending{std::move(message), std::move(state), size});
      queued_bytes_ += size;
      const bool was_empty = write_queue_->size() == 1;
      lock.unlock();
      // After the lock, so the writer wakes to a free lock.
      if (was_empty) wake_writer_.notify_one();
      return;
    }
    // A writer this far behind is blocked by a server that does not read.
    // The close's exit marker, if queued already, stays for the writer.
    for (auto it = write_queue_->begin(); it != write_queue_->end();) {
      if (!it->message) {
        ++it;
        continue;
      }
      queued_bytes_ -= it->size;
      dropped.push_back(std::move(*it));
      it = write_queue_->erase(it);
    }
  }
  const RequestFailure failure{RequestFailure::Kind::QUEUE_FULL, std::nullopt};
  auto fail = [&failure](const std::shared_ptr<RequestState>& waiting) {
    if (waiting) waiting->return_failure(failure);
  };
  for (const Pending& pending : dropped) fail(pending.state);
  for (const auto& [number, waiting] : connection_->take_outstanding()) fail(waiting);
  request_close();
  failure.raise();
}

void Session::run_writer() {
  for (;;) {
    Pending next;
    {
      std::unique_lock<std::mutex> lock(write_lock_);
      wake_writer_.wait(lock, [this] { return !write_queue_->empty(); });
      next = std::move(write_queue_->front());
      write_queue_->pop_front();
      queued_bytes_ -= next.size;
    }
    if (!next.message) return;
    // The encoder's failures: nothing was sent and the connection stays
    // usable, so only the request fails.
    std::optional<RequestFailure> failure;
    try {
      connection_->write(std::move(*next.message), next.state);
    } catch (const std::system_error&) {
      // The socket is gone; the close fails whatever still waits.
      request_close();
      return;
    } catch (const NeedSecret& e) {
      failure = RequestFailure{RequestFailure::Kind::NEED_SECRET, e.detail()};
    } catch (const std::length_error& e) {
      failure = RequestFailure{RequestFailure::Kind::TOO_LONG, e.what()};
    } catch (const std::exception& e) {
      // A library call that failed, or memory that ran out.
      failure = RequestFailure{RequestFailure::Kind::ENCODER_FAILED, e.what()};
    }
    if (failure && next.state) next.state->return_failure(std::move(*failure));
  }
}

void Session::run_reader() {
  try {
    for (;;) {
      auto [message, state] = connection_->read();
      if (state) {
        state->return_response(std::move(message));
      } else if (is_request(message)) {
        write(error(message, "unknown request"), nullptr);
      }
      // Events from the server are of no use to this client and are dropped.
    }
  } catch (...) {
    // Whatever ended the stream, the requests still waiting learn of it as
    // "session closing"; the cause itself is not kept.
  }
  request_close();
}

void Session::close_impl() {
  try {
    connection_->shutdown();
  } catch (const std::system_error&) {
    // The socket may already be disconnected.
  }
  reader_.wait();
  for (auto& [number, state] : connection_->take_outstanding()) fail_closing(state);
  {
    std::lock_guard<std::mutex> lock(write_lock_);
    write_queue_->push_front(Pending{});
  }
  wake_writer_.notify_one();
  writer_.wait();
  // Requests the writer registered while the steps above ran.
  for (auto& [number, state] : connection_->take_outstanding()) fail_closing(state);
  std::deque<Pending> unsent;
  {
    std::lock_guard<std::mutex> lock(write_lock_);
    unsent = std::move(*write_queue_);
    write_queue_.reset();
  }
  for (const Pending& pending : unsent) fail_closing(pending.state);
  connection_->close();
}

SessionScope::~SessionScope() {
  if (session_ && !session_->closed()) session_->close();
}

namespace session {

SessionScope connect(const ChannelValue& where, StopCheck stop) {
  return SessionScope(Session::start(connection::connect(where, DEFAULT_TIMEOUT, std::move(stop))));
}

}  // namespace session
}  // namespace vevez
