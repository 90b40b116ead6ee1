// GraphQL over WebSocket, both subprotocols: "graphql-transport-ws" and the
// older "graphql-ws". One session runs a reader, a writer (Beast allows one
// pending write, so every message goes through the writer's queue) and a
// timer for keep-alive or the initialisation time-out, all on the
// connection's thread (the one thread that runs its io_context, so that they
// never run at once). No thread waits for a subscription's events: its
// stream tells when the next one is at hand, and the session has it computed
// on the operation threads, which also write the messages and free what the
// execution held; the connection's thread only queues and sends them.
#include <array>
#include <atomic>
#include <bit>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/heap.h"
#include "graphql/json.h"
#include "graphql/transport/handler.h"

namespace gqlserver::transport {

namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {

enum class Protocol { kTransportWs, kGraphqlWs };

// On the TCP socket itself: the server sets no time-outs, and the timed
// stream's operations cost an allocation and more on every read and write.
using Socket = websocket::stream<asio::ip::tcp::socket&>;
// The session's bounds (initialisation, keep-alive, closing) wait by the
// timer clock, which a test moves (base::SetTimerClock).
using BoundTimer = asio::basic_waitable_timer<base::TimerClock, base::TimerWaitTraits>;

constexpr char kTransportWs[] = "graphql-transport-ws";
constexpr char kGraphqlWs[] = "graphql-ws";

// The subprotocol to speak, and the name to answer with (empty: none).
std::pair<Protocol, std::string> ChooseProtocol(std::string_view offered) {
  bool old = false;
  while (!offered.empty()) {
    size_t comma = offered.find(',');
    std::string_view name = offered.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name == kTransportWs) return {Protocol::kTransportWs, kTransportWs};
    if (name == kGraphqlWs) old = true;
    if (comma == std::string_view::npos) break;
    offered.remove_prefix(comma + 1);
  }
  return {Protocol::kGraphqlWs, old ? kGraphqlWs : ""};
}

// A message waiting to be written: its text, or, for a response written
// once for many subscribers, its own head, the shared payload and kTail.
struct Outgoing {
  std::string text;
  std::shared_ptr<const std::string> shared;
  // The budget's charge for `shared`, which every connection holding those
  // bytes shares; null: they count as the connection's own.
  std::shared_ptr<const void> charge;
  size_t size() const { return text.size() + (shared ? shared->size() + 1 : 0); }
  // What counts against the budget as this connection's alone.
  size_t own() const { return charge ? text.size() + 1 : size(); }
};

constexpr char kTail[] = "}";

// One operation of the session. Its serial, never reused within the session,
// tells a late result or readiness call of an operation that has ended from
// one of a newer operation under the same id.
struct Op {
  uint64_t serial = 0;
  std::shared_ptr<ResponseStream> stream;
  // Held while the operation is open: its queued jobs hold it weakly, and one
  // that finds it gone (stopped, replaced, the connection ended) is dropped
  // when it would start.
  std::shared_ptr<const bool> ticket = std::make_shared<const bool>(true);
  uint64_t cost = 0;    // of its document: the lane its responses are made in
  bool single = false;  // a query or mutation, whose one response is made apart
};

// A client's message, read on an operation thread: what the session needs of
// it, the operation's parameters already taken from its payload.
struct Incoming {
  size_t bytes = 0;                 // of the message
  std::optional<std::string> type;  // the "type" member when a string
  // The "id" member when a non-empty string of at most kMaxOperationId bytes;
  // `long_id` when it was longer.
  std::optional<std::string> id;
  bool long_id = false;
  bool payload = false;  // "payload" is an object
  // Of the payload of a subscribe or start message.
  std::optional<base::Expected<RawParams>> params;
};

Incoming ParseMessage(std::string_view text, bool starts_with_start) {
  Incoming in;
  in.bytes = text.size();
  auto parsed = RawValueFromJSON(text);
  if (!parsed || parsed->kind != RawValue::Kind::kObject) return in;
  // The first member of each name counts, as RawValue::Get finds it.
  RawValue* type = nullptr;
  RawValue* id = nullptr;
  RawValue* payload = nullptr;
  for (RawMember& m : parsed->object) {
    if (m.key == "type" && !type) type = &m.value;
    if (m.key == "id" && !id) id = &m.value;
    if (m.key == "payload" && !payload) payload = &m.value;
  }
  if (type && type->kind == RawValue::Kind::kString) in.type = std::move(type->text);
  if (id && id->kind == RawValue::Kind::kString && !id->text.empty()) {
    if (id->text.size() > kMaxOperationId) {
      in.long_id = true;
    } else {
      in.id = std::move(id->text);
    }
  }
  in.payload = payload && payload->kind == RawValue::Kind::kObject;
  const char* start = starts_with_start ? "start" : "subscribe";
  if (in.payload && in.type == start && in.id) in.params = ParamsFromJson(std::move(*payload));
  return in;
}

class Session;

// The readiness calls of the subscriptions served by one io_context (one
// thread runs each, which keeps a connection's handlers in order). They are
// queued here and run by one posted handler: an event handed to a thousand
// subscribers costs the publishing thread a thousand short queue pushes and
// one post per io_context, not a post (and a wake-up) per subscriber.
class ReadyQueue : public asio::execution_context::service {
 public:
  using key_type = ReadyQueue;
  static asio::execution_context::id id;

  explicit ReadyQueue(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  // From any thread: pumps the operation of `id` numbered `serial` on the
  // session's thread, unless the session has ended by then.
  void Add(const asio::any_io_executor& executor, std::weak_ptr<Session> session,
           const std::string& op_id, uint64_t serial) {
    {
      std::lock_guard lock(mu_);
      pending_.push_back(Ready{std::move(session), op_id, serial});
      if (scheduled_) return;
      scheduled_ = true;
    }
    asio::post(executor, [this] { Drain(); });
  }

 private:
  struct Ready {
    std::weak_ptr<Session> session;
    std::string id;
    uint64_t serial;
  };

  void Drain();
  void shutdown() override {
    std::lock_guard lock(mu_);
    pending_.clear();
  }

  std::mutex mu_;
  std::vector<Ready> pending_;
  bool scheduled_ = false;
};

asio::execution_context::id ReadyQueue::id;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket& ws, Processor& processor, const Options& options, Protocol protocol,
          OperationThreads* workers, QueueBudget* budget, QueueBudget* messages)
      : ws_(&ws),
        executor_(ws.get_executor()),
        workers_(workers),
        budget_(budget),
        messages_(messages),
        processor_(processor),
        options_(options),
        protocol_(protocol),
        wake_(executor_),
        input_wake_(executor_),
        timer_(executor_),
        ready_(asio::use_service<ReadyQueue>(asio::query(executor_, asio::execution::context))) {}

  asio::awaitable<void> Run() {
    co_await (Reader() || Writer() || Timer());
    End();
  }

 private:
  // A message is read a piece at a time, and what its buffer holds past
  // kUncountedMessage is charged against the total of all connections as
  // it grows: a client that stalls short of a message's last byte holds
  // that much, and many of them must not exhaust memory.
  asio::awaitable<void> Reader() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    const bool graphql_ws = protocol_ == Protocol::kGraphqlWs;
    // Given back on every way out of the loop: not by its destructor, since a
    // frame that never resumes is destroyed with the io_context, which may
    // outlive the handler and its budget.
    MessageCharge charge(messages_);
    try {
      while (!closing_) {
        // The buffer grows here, before a read needs the room, and never in
        // the read (which is given no more than the room there is): its
        // capacity, which is what is charged, is then the power of two
        // above what the message holds, however the reads happened to fall.
        const size_t want = std::min(ws_->read_size_hint(buffer), kUncountedMessage);
        if (buffer.capacity() - buffer.size() < want) {
          const size_t capacity = std::bit_ceil(buffer.size() + want);
          if (!charge.Hold(capacity)) {
            buffer = beast::flat_buffer();
            charge.Release();
            Close(websocket::close_code::policy_error, "too many message bytes waiting to be read");
            break;
          }
          Regrow(buffer, capacity);
        }
        co_await ws_->async_read_some(buffer, buffer.capacity() - buffer.size(),
                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          charge.Release();
          co_return;
        }
        if (!ws_->is_message_done()) continue;
        if (closing_) break;
        // A large message is parsed on an operation thread, in the
        // connection's parsing turn (not behind its operations), one message
        // at a time: the session sees them in order, and a client is read no
        // faster than its messages are parsed. A small one is parsed here: its
        // work is of the order of reading it, and it must not wait for threads
        // that the connection's own operations may hold.
        std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
        Incoming in;
        if (workers_ && text.size() > kParsedInPlace) {
          in = co_await RunOperation<Incoming>(
              *workers_, &parse_key_, [text, graphql_ws] { return ParseMessage(text, graphql_ws); },
              text.size() > kCheapMessage ? OperationThreads::Lane::kCostly
                                          : OperationThreads::Lane::kCheap);
        } else {
          in = ParseMessage(text, graphql_ws);
        }
        buffer.consume(buffer.size());
        if (buffer.capacity() > kCheapMessage) buffer.shrink_to_fit();
        // The message is parsed: its bytes are no longer held.
        charge.Release();
        if (!closing_) Handle(std::move(in));
        // The next message is read once the operations that wait hold little
        // enough (Options::max_pending_bytes).
        while (!closing_ && pending_bytes_ > options_.max_pending_bytes) {
          input_wake_.expires_at(asio::steady_timer::time_point::max());
          co_await input_wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          auto state = co_await asio::this_coro::cancellation_state;
          if (state.cancelled() != asio::cancellation_type::none) co_return;
        }
      }
    } catch (...) {
      charge.Release();
      throw;
    }
    charge.Release();
    // Once the server closes, the closing handshake reads what the client
    // still sends. A read of ours beside it could fail on a frame already
    // buffered (text that is no UTF-8, say) while the close holds the write
    // side and waits for the read side: each would wait for the other for
    // good. So no read is started after the close; the session ends with the
    // handshake.
    asio::steady_timer parked(executor_, asio::steady_timer::time_point::max());
    co_await parked.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> Writer() {
    for (;;) {
      while (!queue_.empty()) {
        Outgoing message = std::move(queue_.front());
        queue_.pop_front();
        beast::error_code ec;
        ws_->text(true);
        writing_ = true;
        if (message.shared) {
          std::array<asio::const_buffer, 3> parts{
              asio::buffer(message.text), asio::buffer(*message.shared), asio::buffer(kTail, 1)};
          co_await ws_->async_write(parts, asio::redirect_error(asio::use_awaitable, ec));
        } else {
          co_await ws_->async_write(asio::buffer(message.text),
                                    asio::redirect_error(asio::use_awaitable, ec));
        }
        writing_ = false;
        // Held until written: a client that stops reading holds it.
        queued_bytes_ = queued_bytes_ - std::min<size_t>(queued_bytes_, message.size());
        own_bytes_ -= std::min(own_bytes_, message.own());
        Recount();
        if (ec) co_return;
        Admit();
      }
      if (close_) {
        // The handshake ends the session, however it ends. A close begun
        // while a read was waiting (the initialisation time-out, a full
        // queue) can still meet such a frame, and a client may never answer:
        // past the deadline the connection is dropped.
        BoundTimer deadline(executor_, options_.close_timeout);
        co_await (ws_->async_close(*close_, asio::as_tuple(asio::use_awaitable)) ||
                  deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return;
      }
      wake_.expires_at(asio::steady_timer::time_point::max());
      beast::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // Send wakes the writer by cancelling the wait; the session's end
      // cancels the whole coroutine.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
  }

  // Keep-alive of the older protocol, the initialisation time-out of the
  // newer one. Never ends by itself: an error here is the session's end.
  asio::awaitable<void> Timer() {
    beast::error_code ec;
    if (protocol_ == Protocol::kTransportWs && options_.init_timeout.count() > 0) {
      timer_.expires_after(options_.init_timeout);
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (!initialised_) Close(4408, "Connection initialisation timeout");
    }
    for (;;) {
      bool keep_alive = protocol_ == Protocol::kGraphqlWs && options_.keep_alive.count() > 0;
      if (keep_alive) {
        timer_.expires_after(options_.keep_alive);
      } else {
        timer_.expires_at(BoundTimer::time_point::max());
      }
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (keep_alive && initialised_) Send(R"({"type":"ka"})");
    }
  }

  // What a connection's message being read holds of the total; given back
  // when the message is handed on or the reader ends.
  // Moves what `buffer` holds into a buffer of exactly `capacity` bytes (a
  // flat buffer's own growth doubles what it holds at the time).
  static void Regrow(beast::flat_buffer& buffer, size_t capacity) {
    beast::flat_buffer grown;
    grown.reserve(capacity);  // exact, on an empty buffer
    grown.commit(asio::buffer_copy(grown.prepare(buffer.size()), buffer.data()));
    buffer = std::move(grown);
  }

  class MessageCharge {
   public:
    explicit MessageCharge(QueueBudget* budget) : budget_(budget) {}
    MessageCharge(const MessageCharge&) = delete;
    MessageCharge& operator=(const MessageCharge&) = delete;
    // Holds `bytes` in all; false, holding what it held, when they do not fit.
    bool Hold(size_t bytes) {
      size_t counted = bytes > kUncountedMessage ? bytes - kUncountedMessage : 0;
      if (!budget_ || counted <= held_) return true;
      if (!budget_->Take(counted - held_)) return false;
      held_ = counted;
      return true;
    }
    void Release() {
      if (budget_ && held_ > 0) budget_->Give(held_);
      held_ = 0;
    }

   private:
    QueueBudget* budget_;
    size_t held_ = 0;
  };

  void Send(std::string message) { Send(Outgoing{std::move(message), nullptr, nullptr}); }

  // Queues `message` for the writer; a message that does not fit beside
  // what is queued waits for the client to take that (and those after it
  // wait behind it), so that a client that reads gets answers up to the
  // bound one after another. Past the bound with those waiting too, the
  // client is not reading: Overflow.
  void Send(Outgoing message) {
    if (closing_) return;
    const size_t size = message.size();
    const bool fits = held_.empty() && queued_bytes_ + size <= options_.max_queued_bytes;
    if (!fits && held_bytes_ + size > options_.max_queued_bytes) return Overflow();
    size_t own = own_bytes_ + message.size();
    if (budget_ && message.shared && own > kUncountedQueue) {
      // Past the connection's own first bytes, bytes that other connections
      // may hold too count once for all of them.
      message.charge = budget_->TakeShared(message.shared);
      if (!message.charge) return Overflow();
      own = own_bytes_ + message.own();
    }
    size_t counted = budget_ && own > kUncountedQueue ? own - kUncountedQueue : 0;
    if (counted > counted_) {
      if (!budget_->Take(counted - counted_)) return Overflow();
      counted_ = counted;
    }
    own_bytes_ = own;
    if (!fits) {
      held_bytes_ = held_bytes_ + size;
      held_much_ = true;
      held_.push_back(std::move(message));
      return;
    }
    queued_bytes_ = queued_bytes_ + size;
    held_much_ = held_much_ || queued_bytes_ > kUncountedQueue;
    queue_.push_back(std::move(message));
    wake_.cancel();
  }

  // Moves the messages that waited for room, in order, to the queue as
  // the client takes what it holds.
  void Admit() {
    while (!held_.empty() && queued_bytes_ + held_.front().size() <= options_.max_queued_bytes) {
      const size_t size = held_.front().size();
      held_bytes_ = held_bytes_ - size;
      queued_bytes_ = queued_bytes_ + size;
      queue_.push_back(std::move(held_.front()));
      held_.pop_front();
    }
  }

  // Gives back to the budget what the queue no longer holds.
  void Recount() {
    size_t counted = own_bytes_ > kUncountedQueue ? own_bytes_ - kUncountedQueue : 0;
    if (budget_ && counted < counted_) {
      budget_->Give(counted_ - counted);
      counted_ = counted;
    }
  }

  // The client takes too long to read what it is sent: what waits for it is
  // dropped and the connection closed (1008). A write that has begun cannot
  // end while the client reads nothing, and a close frame cannot follow a
  // message cut short: the socket's operations are cancelled then, which
  // ends the session at once.
  void Overflow() {
    queue_.clear();
    held_.clear();
    held_bytes_ = 0;
    queued_bytes_ = 0;
    own_bytes_ = 0;
    Recount();
    Close(websocket::close_code::policy_error, "too many messages waiting for the client");
    if (writing_) {
      beast::error_code ignored;
      ws_->next_layer().cancel(ignored);
    }
  }

  void Close(uint16_t code, std::string reason) {
    if (closing_) return;
    closing_ = true;
    // A close frame holds at most 123 bytes of reason (the reason may name a
    // client's id); cut at a character boundary.
    if (reason.size() > 123) {
      size_t n = 123;
      while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
      reason.resize(n);
    }
    close_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    wake_.cancel();
  }

  static std::string Message(std::string_view id, std::string_view type, std::string_view payload) {
    std::string out = "{\"id\":";
    AppendJsonString(out, id);
    out.append(",\"type\":\"");
    out.append(type);
    out.push_back('"');
    if (!payload.empty()) {
      out.append(",\"payload\":");
      out.append(payload);
    }
    out.push_back('}');
    return out;
  }

  const char* DataType() const { return protocol_ == Protocol::kTransportWs ? "next" : "data"; }

  // The message of a response, written as Message writes it, in one string;
  // a response written once for many subscribers is sent as it is, between
  // the bytes Message puts around it.
  Outgoing Data(std::string_view id, const Response& response) const {
    std::string head = "{\"id\":";
    AppendJsonString(head, id);
    head.append(",\"type\":\"");
    head.append(DataType());
    head.append("\",\"payload\":");
    if (response.written) return Outgoing{std::move(head), response.written, nullptr};
    head.reserve(head.size() + (response.data ? response.data->size() : 0) + 64);
    AppendResponse(head, response);
    head.push_back('}');
    return Outgoing{std::move(head), nullptr, nullptr};
  }

  static std::string ErrorsMessage(std::string_view id, const std::vector<ResponseError>& errors) {
    std::string payload = "[";
    for (size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) payload.push_back(',');
      AppendError(payload, errors[i]);
    }
    payload.push_back(']');
    return Message(id, "error", payload);
  }

  static std::string ErrorMessage(std::string_view id, std::string message) {
    ResponseError e;
    e.message = std::move(message);
    return ErrorsMessage(id, {e});
  }

  void SendError(std::string_view id, std::string message) {
    Send(ErrorMessage(id, std::move(message)));
  }

  void Handle(Incoming in) {
    if (protocol_ == Protocol::kTransportWs) {
      HandleTransportWs(in);
    } else {
      HandleGraphqlWs(in);
    }
  }

  void HandleTransportWs(Incoming& in) {
    if (!in.type) return Close(4400, "Invalid message received");
    const std::string& t = *in.type;
    if (t == "connection_init") {
      if (initialised_) return Close(4429, "Too many initialisation requests");
      initialised_ = true;
      Send(R"({"type":"connection_ack"})");
    } else if (t == "ping") {
      Send(R"({"type":"pong"})");
    } else if (t == "pong") {
    } else if (t == "subscribe") {
      if (!initialised_) return Close(4401, "Unauthorized");
      // An id past kMaxOperationId is no valid id here.
      if (!in.id || !in.payload) return Close(4400, "Invalid message received");
      if (ops_.count(*in.id)) return Close(4409, "Subscriber for " + *in.id + " already exists");
      StartOp(*in.id, std::move(*in.params), in.bytes);
    } else if (t == "complete") {
      if (!in.id) return Close(4400, "Invalid message received");
      StopOp(*in.id, false);
    } else {
      Close(4400, "Invalid message received");
    }
  }

  void HandleGraphqlWs(Incoming& in) {
    auto connection_error = [&](std::string message) {
      std::string payload = "{\"message\":";
      AppendJsonString(payload, message);
      payload.push_back('}');
      Send(R"({"type":"connection_error","payload":)" + payload + "}");
    };
    if (!in.type) return connection_error("invalid message");
    const std::string& t = *in.type;
    if (t == "connection_init") {
      initialised_ = true;
      Send(R"({"type":"connection_ack"})");
      if (options_.keep_alive.count() > 0) Send(R"({"type":"ka"})");
    } else if (t == "start") {
      if (in.long_id) {
        return connection_error("operation id longer than " + std::to_string(kMaxOperationId) +
                                " bytes");
      }
      if (!in.id || !in.payload) return connection_error("invalid start message");
      StopOp(*in.id, false);  // a start with a running id replaces it
      StartOp(*in.id, std::move(*in.params), in.bytes);
    } else if (t == "stop") {
      if (in.id) StopOp(*in.id, true);
    } else if (t == "connection_terminate") {
      Close(websocket::close_code::normal, "");
    } else {
      connection_error("unexpected message " + base::Excerpt(t, false));
    }
  }

  // What an operation's step gave, made on the thread that ran it: the
  // messages to send, written there, so that the execution's state is freed
  // there too and the connection's thread only queues them; for a
  // subscription that has begun, its stream.
  struct Step {
    std::vector<Outgoing> messages;
    size_t bytes = 0;   // of the messages, counted in in_flight_ until queued
    bool ends = false;  // the operation is over with these messages
    std::shared_ptr<ResponseStream> stream;
    uint64_t cost = 0;      // of a started operation
    bool single = false;    // a costly query or mutation: its response is made apart
    bool overflow = false;  // the messages did not fit what the connection may hold
  };

  // The messages of one response: an error for one too large to send, else
  // its data message, and `complete` after the one response of a query or
  // mutation.
  void Answer(Step& step, const std::string& id, const Response& response, bool single) const {
    if (response.too_large) {
      step.messages.push_back({ErrorMessage(id, "response too large"), nullptr});
      step.ends = true;
      return;
    }
    step.messages.push_back(Data(id, response));
    if (single) {
      step.messages.push_back({Message(id, "complete", ""), nullptr});
      step.ends = true;
    }
  }

  // Takes the step's messages into what the connection holds for its client
  // while they are on their way to the connection's thread. With the queue
  // and those waiting for room they stay within twice the queue's bound
  // (Send holds at most that); past it they are dropped here and the
  // connection is closed on its thread.
  void Reserve(Step& step) {
    for (const Outgoing& m : step.messages) step.bytes += m.size();
    const size_t before = in_flight_.fetch_add(step.bytes);
    if (before + step.bytes + queued_bytes_.load() + held_bytes_.load() >
        2 * options_.max_queued_bytes) {
      in_flight_.fetch_sub(step.bytes);
      step.messages.clear();
      step.bytes = 0;
      step.overflow = true;
    }
  }

  // Runs `work` on a worker in the connection's turn and `lane` when the
  // session has workers (operations may take long, and the connection's
  // thread serves the connection), then `done` with its step on that thread
  // unless the session has ended by then. A job whose operation has ended
  // by the time it would start (its `ticket` gone) is dropped. `pending`
  // (counted in pending_bytes_) is given back once the job has run or been
  // dropped.
  template <typename Work, typename Done>
  void OffConnectionThread(OperationThreads::Lane lane, std::weak_ptr<const bool> ticket,
                           size_t pending, Work work, Done done) {
    if (!workers_) {
      Step step = ticket.expired() ? Step{} : work();
      return Deliver(std::move(step), done, pending);
    }
    workers_->Post(
        this,
        [self = shared_from_this(), ticket = std::move(ticket), pending, work = std::move(work),
         done = std::move(done)]() mutable {
          Step step;
          if (!ticket.expired()) step = work();
          self->Reserve(step);
          asio::post(self->executor_,
                     [self, pending, step = std::move(step), done = std::move(done)]() mutable {
                       if (!self->ended_) self->Deliver(std::move(step), done, pending);
                     });
        },
        lane);
  }

  template <typename Done>
  void Deliver(Step step, Done& done, size_t pending) {
    in_flight_.fetch_sub(step.bytes);
    if (pending > 0) {
      pending_bytes_ -= std::min(pending_bytes_, pending);
      if (pending_bytes_ <= options_.max_pending_bytes) input_wake_.cancel();
    }
    if (step.overflow) return Overflow();
    done(std::move(step));
  }

  OperationThreads::Lane LaneOf(uint64_t cost) const {
    return cost > options_.max_cheap_cost ? OperationThreads::Lane::kCostly
                                          : OperationThreads::Lane::kCheap;
  }

  // The operation of `id` when it is still the one numbered `serial`.
  Op* Find(const std::string& id, uint64_t serial) {
    auto it = ops_.find(id);
    return it != ops_.end() && it->second.serial == serial ? &it->second : nullptr;
  }

  // The operation is entered at once, so that a stop or a repeated id meets
  // it while it starts. A query or mutation that costs little is answered
  // with its start; a costlier one in the costly lane once started.
  void StartOp(const std::string& id, base::Expected<RawParams> params, size_t bytes) {
    if (!params) return SendError(id, params.error().text());
    if (ops_.size() >= options_.max_subscriptions) {
      return SendError(id, "too many operations open on this connection");
    }
    uint64_t serial = ++serials_;
    Op& op = ops_[id];
    op.serial = serial;
    const size_t pending = bytes + kQueuedOperationBytes;
    pending_bytes_ += pending;
    OffConnectionThread(
        bytes > kCheapMessage ? OperationThreads::Lane::kCostly : OperationThreads::Lane::kCheap,
        op.ticket, pending,
        [this, id, params = std::move(*params)]() mutable {
          Step step;
          try {
            StartOptions start;
            start.max_response_bytes = options_.max_queued_bytes;
            Started started = processor_.Start(std::move(params), start);
            step.cost = started.cost;
            if (started.failure) {
              step.messages.push_back({ErrorsMessage(id, started.failure->errors), nullptr});
              step.ends = true;
            } else if (started.kind != OperationKind::kSubscription &&
                       started.cost > options_.max_cheap_cost) {
              step.stream = std::move(started.stream);
              step.single = true;
            } else if (started.kind != OperationKind::kSubscription) {
              std::optional<Response> single = started.stream->Next({});
              if (single) {
                Answer(step, id, *single, true);
              } else {
                step.messages.push_back({Message(id, "complete", ""), nullptr});
                step.ends = true;
              }
            } else {
              step.stream = std::move(started.stream);
            }
          } catch (...) {
            step = Step{};
            step.messages.push_back({ErrorMessage(id, RecoverRequest(options_.recover)), nullptr});
            step.ends = true;
          }
          return step;
        },
        [this, id, serial](Step step) { OnStarted(id, serial, std::move(step)); });
  }

  void OnStarted(const std::string& id, uint64_t serial, Step step) {
    Op* op = Find(id, serial);
    if (!op) return;  // stopped while it started
    if (step.ends) {
      ops_.erase(id);
      for (Outgoing& m : step.messages) Send(std::move(m));
      return;
    }
    op->stream = std::move(step.stream);
    op->cost = step.cost;
    op->single = step.single;
    if (op->single) return Pump(id, serial);
    if (Arm(id, *op)) return;
    // A source that cannot tell when its events come would need a thread
    // waiting for it.
    ops_.erase(id);
    SendError(id, "the subscription's source cannot signal its events");
  }

  // Asks the operation's stream to tell when its next response is at hand;
  // false when it cannot. The call may come from any thread, or at once; it
  // holds no reference to the session.
  bool Arm(const std::string& id, Op& op) {
    std::weak_ptr<Session> weak = shared_from_this();
    return op.stream->OnReady([weak, executor = executor_, queue = &ready_, id,
                               serial = op.serial] { queue->Add(executor, weak, id, serial); });
  }

  // Has the response of a stream that said it is ready (or of a costly
  // query) computed and written off the connection's thread, in the lane of
  // its cost, sends it, and asks again.
  void Pump(const std::string& id, uint64_t serial) {
    if (ended_) return;
    Op* op = Find(id, serial);
    if (!op) return;
    // A query's stream goes with its one step, to be freed where it ran.
    auto work = [this, id, stream = op->single ? std::move(op->stream) : op->stream,
                 single = op->single]() -> Step {
      Step step;
      try {
        std::optional<Response> next = stream->Next({});
        if (next) {
          Answer(step, id, *next, single);
        } else {
          step.messages.push_back({Message(id, "complete", ""), nullptr});
          step.ends = true;
        }
      } catch (...) {
        step = Step{};
        step.messages.push_back({ErrorMessage(id, RecoverRequest(options_.recover)), nullptr});
        step.ends = true;
      }
      return step;
    };
    auto done = [this, id, serial](Step step) {
      Op* op = Find(id, serial);
      if (!op) return;
      if (step.ends) ops_.erase(id);
      for (Outgoing& m : step.messages) Send(std::move(m));
      if (!step.ends && !closing_) Arm(id, *op);
    };
    OffConnectionThread(LaneOf(op->cost), op->ticket, 0, std::move(work), std::move(done));
  }

  // Stops a running operation; `notify` sends its complete message. Its
  // stream is dropped here; a readiness call or result still on its way
  // finds no operation of its serial.
  void StopOp(const std::string& id, bool notify) {
    if (ops_.erase(id) == 0) return;
    if (notify) Send(Message(id, "complete", ""));
  }

  void End() {
    ended_ = true;
    ws_ = nullptr;
    ops_.clear();
    queue_.clear();
    held_.clear();
    held_bytes_ = 0;
    queued_bytes_ = 0;
    own_bytes_ = 0;
    Recount();
    if (held_much_) base::ReturnFreedMemory();
  }

  Socket* ws_;
  asio::any_io_executor executor_;
  OperationThreads* workers_;  // where operations run; none: on the connection's thread
  QueueBudget* budget_;        // of all that clients hold; none: no total
  QueueBudget* messages_;      // of the messages arriving; none: no total
  Processor& processor_;
  const Options& options_;
  const Protocol protocol_;
  asio::steady_timer wake_;        // wakes the writer
  asio::steady_timer input_wake_;  // wakes the reader waiting for pending_bytes_ to fall
  BoundTimer timer_;               // keep-alive or initialisation time-out
  std::deque<Outgoing> queue_;
  // Messages waiting for room in the queue, in order (Send), and their bytes:
  // within Options::max_queued_bytes beside the queue's.
  std::deque<Outgoing> held_;
  std::atomic<size_t> held_bytes_{0};
  // Of the queue and the message being written; written on the connection's
  // thread, read by the operation threads too.
  std::atomic<size_t> queued_bytes_{0};
  // Of the messages written on the operation threads and not yet queued:
  // with the queue, within Options::max_queued_bytes.
  std::atomic<size_t> in_flight_{0};
  size_t own_bytes_ = 0;  // of the queue, what is this connection's alone (Outgoing::own)
  size_t counted_ = 0;    // of those, what is taken from the budget
  bool writing_ = false;
  bool held_much_ = false;  // the queue held more than kUncountedQueue once
  std::optional<websocket::close_reason> close_;
  bool closing_ = false;
  bool initialised_ = false;
  bool ended_ = false;
  std::map<std::string, Op> ops_;
  uint64_t serials_ = 0;  // the last operation's serial
  // Of the operations queued on the operation threads and not yet started:
  // their messages' bytes and kQueuedOperationBytes each (Options::max_pending_bytes).
  size_t pending_bytes_ = 0;
  char parse_key_ = 0;  // the key of the connection's turn for parsing its messages
  ReadyQueue& ready_;   // of the io_context

  friend class ReadyQueue;
};

void ReadyQueue::Drain() {
  std::vector<Ready> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
    scheduled_ = false;
  }
  for (Ready& r : batch) {
    if (auto session = r.session.lock()) session->Pump(r.id, r.serial);
  }
}

}  // namespace

asio::awaitable<void> ServeWebSocket(httpd::Stream& stream, httpd::Request request,
                                     Processor& processor, const Options& options,
                                     OperationThreads* workers, QueueBudget* budget,
                                     QueueBudget* messages) {
  auto [protocol, answer] = ChooseProtocol(request[http::field::sec_websocket_protocol]);
  stream.expires_never();
  Socket ws(stream.socket());
  ws.set_option(websocket::stream_base::decorator([answer](websocket::response_type& res) {
    if (!answer.empty()) res.set(http::field::sec_websocket_protocol, answer);
  }));
  ws.read_message_max(options.max_message_size);
  beast::error_code ec;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto session =
      std::make_shared<Session>(ws, processor, options, protocol, workers, budget, messages);
  co_await session->Run();
}

}  // namespace gqlserver::transport
