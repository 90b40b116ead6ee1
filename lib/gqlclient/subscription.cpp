/*
 * Turns subscription records into GraphQL documents and runs them over one WebSocket connection at
 * a time, reconnecting when it is lost. Run drives Main on its own io_context: Main waits as
 * RetrySchedule says, opens a Session, and Session::Read reads until an Outcome says whether to
 * stop or to connect again. Messages pass through Handle and Dispatch to the caller's handlers,
 * whose results can close or restart the stream. Subscribe and Close may come from other tasks;
 * they change state under the mutex and post the rest to the io_context, while the session and
 * timers stay with the reading task.
 */
#include "gqlclient/subscription.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "base/clock.h"
#include "base/format.h"
#include "gqlclient/connection.h"
#include "gqlclient/retry.h"
#include "http/http.h"
#include "slog/slog.h"

namespace gqlclient {

const base::Error ErrSubscriptionStopped = base::Error::New("subscription stopped");
const base::Error ErrNotAuthorized = base::Error::New("not authorized");

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The client's bounds wait by the timer clock, which a test moves
// (base::SetTimerClock).
using BoundTimer = asio::basic_waitable_timer<base::TimerClock, base::TimerWaitTraits>;

struct Url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

// Splits the address at the first slash or question mark after the scheme. There, host?x=1 gives
// the host "host" and the target "/?x=1"; an address without a path gets the target "/".
base::Expected<Url> ParseUrl(std::string_view text) {
  Url url;
  std::string_view rest;
  if (text.starts_with("wss://")) {
    url.tls = true;
    rest = text.substr(6);
  } else if (text.starts_with("ws://")) {
    rest = text.substr(5);
  } else {
    return base::Fail(base::Format("unsupported WebSocket address %q", text));
  }
  size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  url.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (url.target.starts_with("?")) url.target = "/" + url.target;
  size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address and not to a port: [a:b]:8080 splits at its
  // last colon, while in [a:b] the bracket follows the last colon and the default port is used.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    url.host = authority.substr(0, colon);
    url.port = authority.substr(colon + 1);
  } else {
    url.host = authority;
    url.port = url.tls ? "443" : "80";
  }
  if (url.host.size() > 1 && url.host.front() == '[')
    url.host = url.host.substr(1, url.host.size() - 2);
  if (url.host.empty()) return base::Fail(base::Format("no host in WebSocket address %q", text));
  return url;
}

// What Main does after a connection: kEnded returns success, kClosed returns the result of the
// close, kFailed returns the error, and kLost tries to connect again.
enum class End { kEnded, kClosed, kLost, kFailed };

struct Outcome {
  End end;
  base::Error error;
};

// An explicit type wins; otherwise the JSON value decides, and the result is marked non-null in
// either case. The integer test must precede the general number test, which integers pass too: 3
// gives Int!, 3.5 gives Float!.
std::string VariableType(const SubscriptionVariable& v) {
  if (!v.type.empty()) return v.type + "!";
  if (v.value.is_boolean()) return "Boolean!";
  if (v.value.is_number_integer()) return "Int!";
  if (v.value.is_number()) return "Float!";
  return "String!";
}

// Recurses through nested selections: a field a with the children b and c, followed by a field d,
// gives {a {b c} d}. A field without children gets no braces, but an empty top-level list still
// gives {}.
void AppendSelection(std::string& out, const std::vector<Field>& fields) {
  out += "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += " ";
    out += fields[i].tag;
    if (!fields[i].fields.empty()) {
      out += " ";
      AppendSelection(out, fields[i].fields);
    }
  }
  out += "}";
}

}  // namespace

ErrorCallback RetryOnce(
    std::function<void(const base::Error& first)> first,
    std::function<void(const base::Error& first, const base::Error& second)> second) {
  struct State {
    std::mutex mu;
    base::Error first;
  };
  auto state = std::make_shared<State>();
  return [state, first = std::move(first),
          second = std::move(second)](const base::Error& err) -> base::Error {
    // Held while first or second runs, which puts errors from several tasks in order. Neither may
    // call the returned callback again, as the mutex is not recursive.
    std::lock_guard lock(state->mu);
    if (!state->first) {
      state->first = err;
      first(err);
      return {};
    }
    second(state->first, err);
    return err;
  };
}

// Variables are declared in name order, whatever order the caller gave. An integer b and a string
// a over one field x give: subscription ($a: String!, $b: Int!) {x}. Without variables the
// parentheses are left out, since GraphQL does not allow an empty list.
std::string SubscriptionDocument(const std::vector<Field>& record,
                                 const std::vector<SubscriptionVariable>& variables) {
  std::vector<const SubscriptionVariable*> sorted;
  for (const auto& v : variables) sorted.push_back(&v);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = "subscription ";
  if (!sorted.empty()) {
    out += "(";
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) out += ", ";
      out += "$" + sorted[i]->name + ": " + VariableType(*sorted[i]);
    }
    out += ") ";
  }
  AppendSelection(out, record);
  return out;
}

struct SubscriptionClient::Impl {
  struct Sub {
    std::string id;
    std::string query;
    Json variables;
    MessageHandler handler;
    bool running = true;
    bool started = false;    // started on an earlier connection: a new id next time
    base::Error ended_with;  // the "error" message that ended it
  };

  class Session;

  explicit Impl(SubscriptionOptions o) : opt(std::move(o)) {}

  SubscriptionOptions opt;
  ErrorCallback on_error;
  // Made at the first wss:// connection: reading the system's roots takes
  // tens of milliseconds that a ws:// run need not pay.
  std::optional<ssl::context> tls;

  std::mutex mu;  // guards what other tasks touch: the subscriptions and the flags
  // Entries are not removed when they end, only marked as not running, so that StreamError can
  // revive one that ended with an error.
  std::vector<std::shared_ptr<Sub>> subs;
  uint64_t next_id = 0;
  bool closed = false;
  bool running = false;
  // Points at the io_context on Run's stack; set and cleared under mu, so that Subscribe and Close
  // post to it only while it exists.
  asio::io_context* ioc = nullptr;

  // Only on the reading task:
  std::shared_ptr<Session> current;
  BoundTimer* retry_timer = nullptr;
  std::shared_ptr<Session> opening;  // the connection being opened
  base::Error ended_with;            // the first "error" message's error

  bool IsClosed() {
    std::lock_guard lock(mu);
    return closed;
  }

  // Copies the shared pointers out under the lock, so callers can send messages and lock mu again
  // while they walk the result.
  std::vector<std::shared_ptr<Sub>> Running() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Sub>> out;
    for (auto& s : subs) {
      if (s->running) out.push_back(s);
    }
    return out;
  }

  std::shared_ptr<Sub> Find(const std::string& id) {
    std::lock_guard lock(mu);
    for (auto& s : subs) {
      if (s->running && s->id == id) return s;
    }
    return nullptr;
  }

  // An error of the stream itself: the error callback decides between ending
  // Run with an error and connecting again.
  Outcome StreamError(const base::Error& err) {
    if (!on_error) return {End::kFailed, err};
    // Called without mu, so the callback may itself call Subscribe or Close. An error it returns
    // replaces the original as Run's result.
    base::Error verdict = on_error(err);
    if (verdict) return {End::kFailed, verdict};
    // Subscribing again includes a subscription that the server ended with
    // this very error; otherwise the retry would end at once as a success.
    {
      std::lock_guard lock(mu);
      for (auto& s : subs) {
        if (!s->running && s->ended_with && base::Is(err, s->ended_with)) {
          s->running = true;
          s->ended_with = {};
        }
      }
    }
    return {End::kLost, err};
  }

  // No subscription runs any more. One that the server ended with an "error"
  // message ends the stream with that error, unless the error callback
  // decides (it has seen the error through the handler).
  Outcome EndOfStream() const {
    if (ended_with && !on_error) return {End::kFailed, ended_with};
    return {End::kEnded, {}};
  }

  void Dispatch(const std::shared_ptr<Sub>& sub, Json data, base::Error err);
  void OnHandlerResult(const base::Error& result);
  void CloseOnReadingTask();
  ssl::context& TlsContext() {
    if (!tls) {
      tls.emplace(ssl::context::tls_client);
      tls->set_default_verify_paths();
      tls->set_verify_mode(ssl::verify_peer);
    }
    return *tls;
  }
  asio::awaitable<base::Expected<std::shared_ptr<Session>>> Open(
      const Url& url, std::chrono::steady_clock::time_point deadline);
  asio::awaitable<base::Expected<void>> Main();
};

// One WebSocket connection from resolving to close. Its timer callbacks hold weak pointers, so a
// pending timer does not keep a finished session alive; the writer holds a shared one until its
// queue is empty.
class SubscriptionClient::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  // With `tls`, the connection speaks TLS.
  Session(Impl& c, asio::any_io_executor executor, ssl::context* tls)
      : c_(c),
        ws_(executor, tls),
        write_timer_(executor),
        message_timer_(executor),
        attempt_timer_(executor),
        resolver_(executor) {}

  // Opens the connection; it and the acknowledgement that follows must come
  // before `deadline`, or the attempt is cut.
  asio::awaitable<base::Expected<void>> Open(const Url& url,
                                             std::chrono::steady_clock::time_point deadline);
  asio::awaitable<Outcome> Read();
  void Abort() { ws_.next_layer().Close(); }

  bool acked() const { return acked_; }
  // Whether a message of a subscription ("data", "error", "complete") came.
  bool delivered() const { return delivered_; }

  void Start(const std::shared_ptr<Sub>& sub) {
    started_.insert(sub->id);
    Json start = {{"id", sub->id},
                  {"type", "start"},
                  {"payload", {{"query", sub->query}, {"variables", sub->variables}}}};
    Send(start.dump());
  }

  // Ends this connection with `outcome`: gracefully (stop what runs, then a
  // close frame) or by dropping the socket.
  void Finish(Outcome outcome, bool graceful) {
    // The first outcome stands: a failure that follows from the closing does not replace its
    // cause.
    if (outcome_) return;
    outcome_ = std::move(outcome);
    if (!graceful) {
      Abort();
      return;
    }
    // The stop messages must be queued before the close frame, because Send drops what comes after
    // QueueClose.
    for (auto& sub : c_.Running()) {
      if (sub->started) Send(Json{{"id", sub->id}, {"type", "stop"}}.dump());
    }
    // Only a close by the caller ends the subscriptions here. For kLost they stay marked as
    // running, so the next acknowledgement starts them again.
    if (outcome_->end == End::kClosed) {
      std::lock_guard lock(c_.mu);
      for (auto& s : c_.subs) s->running = false;
    }
    QueueClose();
  }

 private:
  struct Out {
    std::string text;
    bool close = false;
  };

  void Send(std::string text) {
    if (close_queued_) return;
    queue_.push_back({std::move(text), false});
    Kick();
  }
  void QueueClose() {
    if (close_queued_) return;
    close_queued_ = true;
    queue_.push_back({"", true});
    Kick();
  }
  void Kick() {
    // A stream takes one write at a time, so a single writer drains the queue and later messages
    // only join it. The flag is set before the spawn, so that a second call does not start another
    // writer.
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), Writer(shared_from_this()), asio::detached);
  }
  static asio::awaitable<void> Writer(std::shared_ptr<Session> self);
  // The acknowledgement came: the attempt's deadline no longer applies.
  void Acknowledged() { attempt_timer_.cancel(); }
  void StartClock(std::chrono::steady_clock::time_point deadline, const std::string& where);

  void Handle(const std::string& text);
  Outcome Classify(const beast::error_code& ec);
  Outcome Result() {
    Outcome o = *outcome_;
    if (o.end == End::kClosed && !o.error && close_error_) o.error = close_error_;
    return o;
  }

  Impl& c_;
  websocket::stream<Connection> ws_;
  BoundTimer write_timer_;
  BoundTimer message_timer_;
  BoundTimer attempt_timer_;
  tcp::resolver resolver_;
  bool timed_out_ = false;
  std::deque<Out> queue_;
  bool writing_ = false;
  bool close_queued_ = false;
  bool acked_ = false;
  bool delivered_ = false;
  // The ids of the subscriptions started on this connection: only their
  // messages count, so a server cannot end one it never started.
  std::set<std::string> started_;
  std::optional<Outcome> outcome_;
  base::Error close_error_;
};

// Routes one message by its type. Text that is no JSON object is logged and skipped, while a
// missing type or id becomes an empty string; data, error and complete then need an id started on
// this connection.
void SubscriptionClient::Impl::Session::Handle(const std::string& text) {
  auto read = ParseJson(text);
  if (!read && base::Is(read.error(), ErrJsonBounds)) {
    // Within the read limit but past what the client builds: the stream
    // cannot be followed.
    Finish(c_.StreamError(base::Error::New("subscription message: " + read.error().text())), false);
    return;
  }
  if (!read || !read->is_object()) {
    slog::Debug("unreadable subscription message", {{"message", http::Excerpt(text, false)}});
    return;
  }
  Json& m = *read;
  std::string type;
  if (auto t = m.find("type"); t != m.end() && t->is_string()) type = t->get<std::string>();
  std::string id;
  // A server may send the id as a number: 7 becomes "7" and can match the string that was sent.
  if (auto i = m.find("id"); i != m.end()) id = i->is_string() ? i->get<std::string>() : i->dump();
  Json payload;
  if (auto p = m.find("payload"); p != m.end()) payload = std::move(*p);

  if (type == "connection_ack") {
    if (acked_) return;
    acked_ = true;
    Acknowledged();
    for (auto& sub : c_.Running()) {
      {
        std::lock_guard lock(c_.mu);
        // A restarted subscription gets an id not used before: with two subscriptions 1 and 2, a
        // reconnect gives 3 and 4. A first start keeps the id Subscribe returned.
        if (sub->started) sub->id = std::to_string(++c_.next_id);
        sub->started = true;
      }
      Start(sub);
    }
  } else if (type == "connection_error") {
    auto errors = ParseErrors(std::move(payload));
    Finish(c_.StreamError(base::Errorf("connection error: %s", ErrorsError(errors))), true);
  } else if (type == "data") {
    auto sub = started_.contains(id) ? c_.Find(id) : nullptr;
    if (!sub) return;
    // Set even if the message carries errors: through RetrySchedule::Lost, a message for a known
    // subscription gives later attempts the full retry budget again.
    delivered_ = true;
    std::vector<GraphQLError> errors;
    if (payload.is_object() && payload.contains("errors"))
      errors = ParseErrors(std::move(payload["errors"]));
    // Errors take precedence: when a payload has both errors and data, the handler gets the errors
    // and null data.
    if (!errors.empty()) {
      c_.Dispatch(sub, nullptr, ErrorsError(errors));
    } else if (payload.is_object() && payload.contains("data")) {
      c_.Dispatch(sub, std::move(payload["data"]), {});
    } else {
      c_.Dispatch(sub, nullptr,
                  base::Error::New("invalid data message: " + http::Excerpt(text, false)));
    }
  } else if (type == "error" || type == "complete") {
    auto sub = started_.contains(id) ? c_.Find(id) : nullptr;
    if (!sub) return;
    delivered_ = true;
    base::Error err;
    if (type == "error") err = ErrorsError(ParseErrors(std::move(payload)));
    {
      // Marked as ended before the handler runs, because a handler that returns this error may
      // lead StreamError to set it running again. Doing it afterwards would undo that.
      std::lock_guard lock(c_.mu);
      sub->running = false;
      sub->ended_with = err;
    }
    if (err) {
      if (!c_.ended_with) c_.ended_with = err;
      c_.Dispatch(sub, nullptr, err);
    }
    // A subscription that StreamError revived counts as running here and keeps the stream from
    // ending.
    if (c_.Running().empty()) Finish(c_.EndOfStream(), true);
  }
  // "ka" and other types need nothing.
}

// Goes through lookup, connect, TLS and the WebSocket upgrade, and stops at the first step that
// fails. After each wait timed_out_ is tested before the step's own error, which would not name
// the deadline as the cause.
asio::awaitable<base::Expected<void>> SubscriptionClient::Impl::Session::Open(
    const Url& url, std::chrono::steady_clock::time_point deadline) {
  std::string where = url.host + ":" + url.port;
  // Started before the resolver, so a slow name lookup counts against the deadline too. It keeps
  // running after Open returns, until the acknowledgement.
  StartClock(deadline, where);
  auto [rec, endpoints] = co_await resolver_.async_resolve(url.host, url.port, kUse);
  if (timed_out_) co_return base::Fail(outcome_->error);
  if (rec) co_return base::Fail(base::Format("dial %s: %s", where, rec.message()));
  Connection& connection = ws_.next_layer();
  beast::error_code cec = co_await connection.Connect(endpoints);
  if (timed_out_) co_return base::Fail(outcome_->error);
  if (cec) co_return base::Fail(base::Format("dial %s: %s", where, cec.message()));
  if (connection.tls()) {
    if (!connection.VerifyHost(url.host)) {
      co_return base::Fail(base::Format("tls %s: cannot set the server name", where));
    }
    beast::error_code hec = co_await connection.Handshake();
    if (timed_out_) co_return base::Fail(outcome_->error);
    if (hec) co_return base::Fail(base::Format("tls %s: %s", where, hec.message()));
  }
  websocket::stream_base::timeout timeout{};
  // The attempt timer bounds the opening handshake and the write timer the closing one, so Beast's
  // own limit for both is turned off.
  timeout.handshake_timeout = websocket::stream_base::none();
  timeout.idle_timeout = c_.opt.read_timeout;
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  ws_.read_message_max(c_.opt.read_limit);
  ws_.set_option(
      websocket::stream_base::decorator([headers = c_.opt.headers](websocket::request_type& req) {
        req.set(beast::http::field::sec_websocket_protocol, "graphql-ws");
        for (const auto& h : headers) req.set(h.name, h.value);
      }));
  // The Host header names the port only when it is not the scheme's default, and an IPv6 address
  // gets its brackets back: the host a:b with port 8080 gives [a:b]:8080.
  bool default_port = url.port == (url.tls ? "443" : "80");
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!default_port) host += ":" + url.port;
  websocket::response_type response;
  connection.WatchUpgradeReply();
  auto [wec] = co_await ws_.async_handshake(response, host, url.target, kUse);
  if (timed_out_) co_return base::Fail(outcome_->error);
  if (wec) {
    // The status as its head gave it: the response is filled in only after a body.
    int status = connection.upgrade_status();
    if (connection.upgrade_refused()) {
      co_return base::Fail(base::Error::Wrap(
          base::Format("websocket handshake %s: not authorized (%s)", where, StatusLine(status)),
          ErrNotAuthorized));
    }
    std::string text = base::Format("websocket handshake %s: %s", where, wec.message());
    if (status != 0) text += base::Format(" (status %d)", status);
    co_return base::Fail(text);
  }
  if (response[beast::http::field::sec_websocket_protocol] != "graphql-ws") {
    co_return base::Fail(
        base::Format("websocket handshake %s: the server does not speak graphql-ws", where));
  }
  ws_.text(true);
  co_return base::Expected<void>{};
}

// Sends connection_init, then hands each message to Handle. The loop ends only when a read fails,
// which the closing handshake and Abort both bring about.
asio::awaitable<Outcome> SubscriptionClient::Impl::Session::Read() {
  Send(R"({"type":"connection_init"})");
  beast::flat_buffer buffer;
  std::weak_ptr<Session> weak = shared_from_this();
  for (;;) {
    buffer.clear();
    // Beast's idle time-out counts pings and pongs as activity: a server
    // that pings, or answers pings, but sends no message must still count
    // as lost.
    message_timer_.expires_after(c_.opt.read_timeout);
    message_timer_.async_wait([weak](beast::error_code ec) {
      auto s = weak.lock();
      if (!s || ec) return;
      // An outcome set by Finish is kept, but the socket is closed all the same, which ends the
      // wait for a peer that stays silent during closing.
      if (!s->outcome_) {
        s->outcome_ = Outcome{
            End::kLost,
            base::Error::New(base::Format("websocket: no message for %d ms",
                                          static_cast<long long>(s->c_.opt.read_timeout.count())))};
      }
      s->Abort();
    });
    auto [ec, n] = co_await ws_.async_read(buffer, kUse);
    message_timer_.cancel();
    if (ec) {
      if (outcome_) co_return Result();
      co_return Classify(ec);
    }
    if (outcome_) continue;  // closing: wait for the close to complete
    Handle(beast::buffers_to_string(buffer.data()));
  }
}

// Translates a read failure for which no outcome was set on this side. Main reconnects on kLost;
// what goes to StreamError ends Run unless an error callback returns no error.
Outcome SubscriptionClient::Impl::Session::Classify(const beast::error_code& ec) {
  if (ec == websocket::error::closed) {
    int code = ws_.reason().code;
    switch (code) {
      case websocket::close_code::normal:
        // Before a subscription started, a close ends nothing the caller
        // asked for: the stream failed.
        if (started_.empty()) {
          return c_.StreamError(
              base::Error::New("websocket closed before the subscription started"));
        }
        return {End::kEnded, {}};
      case websocket::close_code::none:  // 1005: no status given
      case 1005:
      case 1006:
      case 1014:  // bad gateway
      case websocket::close_code::going_away:
      case websocket::close_code::service_restart:
      case websocket::close_code::try_again_later:
        return {End::kLost, base::Error::New(ec.message())};
      default:
        return c_.StreamError(base::Error::New(
            base::Format("websocket closed with status %d: %s", code,
                         std::string(ws_.reason().reason.data(), ws_.reason().reason.size()))));
    }
  }
  if (ec == websocket::error::message_too_big) {
    return c_.StreamError(base::Error::New(base::Format(
        "websocket: a message exceeds the read limit of %d bytes", c_.opt.read_limit)));
  }
  // End of input, a reset, a read time-out with its ping unanswered.
  return {End::kLost, base::Error::New(ec.message())};
}

void SubscriptionClient::Impl::Session::StartClock(std::chrono::steady_clock::time_point deadline,
                                                   const std::string& where) {
  auto allowed = std::max(
      std::chrono::milliseconds(0),
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::TimerClock::now()));
  attempt_timer_.expires_at(deadline);
  std::weak_ptr<Session> weak = shared_from_this();
  attempt_timer_.async_wait([weak, where, allowed](beast::error_code ec) {
    auto s = weak.lock();
    // The cancel in Acknowledged has no effect on a callback that is already queued to run, so
    // acked_ is tested as well.
    if (!s || ec || s->acked_) return;
    s->timed_out_ = true;
    if (!s->outcome_) {
      s->outcome_ = Outcome{
          End::kLost, base::Error::Wrap(
                          base::Format("websocket %s: not connected and acknowledged within %d ms",
                                       where, static_cast<long long>(allowed.count())),
                          kAttemptCut)};
    }
    s->resolver_.cancel();
    s->Abort();
  });
}

// Takes the shared pointer by value, so the coroutine keeps the session alive until the queue is
// empty, even after Main has let go of it.
asio::awaitable<void> SubscriptionClient::Impl::Session::Writer(std::shared_ptr<Session> self) {
  while (!self->queue_.empty()) {
    Out out = std::move(self->queue_.front());
    self->queue_.pop_front();
    // The limit counts anew for each message. The close frame has it as well, so the closing
    // handshake cannot wait longer.
    self->write_timer_.expires_after(self->c_.opt.write_timeout);
    self->write_timer_.async_wait([weak = std::weak_ptr<Session>(self)](beast::error_code ec) {
      auto s = weak.lock();
      if (!s || ec) return;
      // Named here: the read the cut ends would only say it was canceled.
      if (!s->outcome_) {
        s->outcome_ =
            Outcome{End::kLost, base::Error::New(base::Format(
                                    "websocket: a write not taken within %d ms",
                                    static_cast<long long>(s->c_.opt.write_timeout.count())))};
      }
      s->Abort();
    });
    beast::error_code ec;
    if (out.close) {
      std::tie(ec) = co_await self->ws_.async_close(websocket::close_code::normal, kUse);
      // A connection that ended as closed is no error; other failures are kept for Result to give
      // to the caller who closed.
      if (ec && ec != websocket::error::closed) self->close_error_ = base::Error::New(ec.message());
    } else {
      std::tie(ec, std::ignore) = co_await self->ws_.async_write(asio::buffer(out.text), kUse);
    }
    self->write_timer_.cancel();
    if (ec) {
      self->queue_.clear();
      self->Abort();
    }
  }
  // There is no suspension between the last empty check and this line, so a message queued
  // meanwhile cannot be missed.
  self->writing_ = false;
}

void SubscriptionClient::Impl::Dispatch(const std::shared_ptr<Sub>& sub, Json data,
                                        base::Error err) {
  // The callers do not hold mu here, so a handler may call Subscribe or Close, which lock it.
  OnHandlerResult(sub->handler(data, err));
}

// Sorts a handler's result: no error goes on, ErrSubscriptionStopped closes the client, and
// another error goes to the error callback, if there is one.
void SubscriptionClient::Impl::OnHandlerResult(const base::Error& result) {
  if (!result) return;
  if (base::Is(result, ErrSubscriptionStopped)) {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    CloseOnReadingTask();
    return;
  }
  if (!on_error) return;  // dropped: the stream goes on
  Outcome o = StreamError(result);
  if (current) current->Finish(std::move(o), true);
}

// Wakes Main from the wait it is in: reading, opening, or the retry delay. If it is in none of
// them, nothing is done here, as Main tests IsClosed before it waits again.
void SubscriptionClient::Impl::CloseOnReadingTask() {
  if (current) {
    current->Finish({End::kClosed, {}}, true);
  } else if (opening) {
    opening->Abort();  // do not wait for the attempt's deadline
  } else if (retry_timer != nullptr) {
    retry_timer->cancel();
  }
}

asio::awaitable<base::Expected<std::shared_ptr<SubscriptionClient::Impl::Session>>>
SubscriptionClient::Impl::Open(const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto s = std::make_shared<Session>(*this, ex, url.tls ? &TlsContext() : nullptr);
  opening = s;
  auto r = co_await s->Open(url, deadline);
  opening.reset();
  if (!r) co_return base::Fail(r.error());
  co_return s;
}

asio::awaitable<base::Expected<void>> SubscriptionClient::Impl::Main() {
  auto url = ParseUrl(opt.url);
  if (!url) co_return base::Fail(url.error());
  // Reading the system's roots is the program's own work, not the peer's:
  // done before the first attempt's clock starts.
  if (url->tls) TlsContext();
  auto ex = co_await asio::this_coro::executor;
  RetrySchedule schedule(opt, base::CurrentTimerClock());
  for (;;) {
    if (IsClosed() || Running().empty()) co_return base::Expected<void>{};
    if (schedule.GivesUp()) co_return base::Fail("retry timeout, " + schedule.failure().text());
    // The wait may end at the give-up and not at the next attempt, so the loop starts over and
    // asks GivesUp again.
    if (auto until = schedule.WaitUntil()) {
      BoundTimer wait(ex, *until);
      retry_timer = &wait;
      co_await wait.async_wait(kUse);
      retry_timer = nullptr;
      if (IsClosed()) co_return base::Expected<void>{};
      continue;
    }
    auto opened = co_await Open(*url, schedule.Start());
    if (!opened) {
      slog::Debug("subscription connection failed", {{"error", opened.error()}});
      // Closing aborts the attempt and makes Open fail; tested first, so that Run returns success
      // and not that error.
      if (IsClosed()) co_return base::Expected<void>{};
      // A refused token stays refused.
      if (base::Is(opened.error(), ErrNotAuthorized)) co_return base::Fail(opened.error());
      schedule.Failed(opened.error());
      continue;
    }
    schedule.Opened();
    std::shared_ptr<Session> session = *opened;
    if (IsClosed()) {
      session->Abort();
      co_return base::Expected<void>{};
    }
    current = session;
    Outcome outcome = co_await session->Read();
    current.reset();
    switch (outcome.end) {
      case End::kEnded:
        co_return base::Expected<void>{};
      case End::kClosed:
        if (outcome.error) co_return base::Fail(outcome.error);
        co_return base::Expected<void>{};
      case End::kFailed:
        co_return base::Fail(outcome.error);
      case End::kLost:
        slog::Debug("subscription connection lost", {{"error", outcome.error}});
        // The retry delay counts from the attempt's start: with the default 1 s, a connection lost
        // 10 s after it is replaced at once, while one lost after 200 ms waits 800 ms more.
        schedule.Lost(session->delivered(), outcome.error);
        break;
    }
  }
}

SubscriptionClient::SubscriptionClient(SubscriptionOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  // A test may shorten the bounds (base::TestCapped), never lengthen them.
  SubscriptionOptions& o = impl_->opt;
  for (auto* bound : {&o.write_timeout, &o.read_timeout, &o.retry_timeout, &o.attempt_timeout}) {
    *bound = base::TestCapped(*bound);
  }
}

// Close does not wait for the reading task, so Run must have returned before the client is
// destroyed.
SubscriptionClient::~SubscriptionClient() { Close(); }

// The callback is stored without taking mu, so set it before Run starts.
SubscriptionClient& SubscriptionClient::OnError(ErrorCallback callback) {
  impl_->on_error = std::move(callback);
  return *this;
}

const SubscriptionOptions& SubscriptionClient::options() const { return impl_->opt; }

base::Expected<std::string> SubscriptionClient::Subscribe(
    const std::vector<Field>& record, const std::vector<SubscriptionVariable>& variables,
    MessageHandler handler) {
  auto sub = std::make_shared<Impl::Sub>();
  sub->query = SubscriptionDocument(record, variables);
  sub->variables = Json::object();
  for (const auto& v : variables) sub->variables[v.name] = v.value;
  sub->handler = std::move(handler);
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return base::Fail("the subscription client is closed");
  sub->id = std::to_string(++impl_->next_id);
  impl_->subs.push_back(sub);
  // Posted under mu, since Run clears ioc under it before the io_context is destroyed. The posted
  // work touches current, which belongs to the reading task.
  if (impl_->running && impl_->ioc != nullptr) {
    Impl* c = impl_.get();
    asio::post(*impl_->ioc, [c, sub] {
      if (c->current && c->current->acked()) {
        {
          std::lock_guard l(c->mu);
          sub->started = true;
        }
        c->current->Start(sub);
      }
    });
  }
  // Names the first start only: after a reconnect the subscription runs under a new id.
  return sub->id;
}

// Runs the coroutines on the calling thread, on an io_context of its own, and returns once no work
// is left on it. After Close, Main returns at once with success, provided the address can be
// parsed.
base::Expected<void> SubscriptionClient::Run() {
  Impl& c = *impl_;
  asio::io_context ioc;
  {
    std::lock_guard lock(c.mu);
    if (c.running) return base::Fail("the subscription client is already running");
    c.running = true;
    c.ioc = &ioc;
  }
  base::Expected<void> result;
  asio::co_spawn(ioc, c.Main(), [&](std::exception_ptr e, base::Expected<void> r) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::bad_alloc&) {
        // No failure of the stream: out of ioc.run(), it ends the process
        // with the out-of-memory report (base/outofmemory.h).
        throw;
      } catch (const std::exception& x) {
        result = base::Fail(base::Format("subscription client: %s", x.what()));
      } catch (...) {
        result = base::Fail("subscription client: unknown failure");
      }
    } else {
      result = std::move(r);
    }
  });
  ioc.run();
  // A connection left behind by a failure must go before the io_context it runs on.
  c.current.reset();
  c.retry_timer = nullptr;
  c.opening.reset();
  {
    // After this, Subscribe and Close see no io_context and do not post to the one about to be
    // destroyed.
    std::lock_guard lock(c.mu);
    c.running = false;
    c.ioc = nullptr;
  }
  return result;
}

// Returns without waiting: during a Run, the closing happens on the reading task and its result
// comes from Run. Without one, marking the subscriptions as ended is all there is to do.
base::Expected<void> SubscriptionClient::Close() {
  Impl& c = *impl_;
  std::lock_guard lock(c.mu);
  if (c.closed) return {};
  c.closed = true;
  if (c.running && c.ioc != nullptr) {
    asio::post(*c.ioc, [&c] { c.CloseOnReadingTask(); });
  } else {
    for (auto& s : c.subs) s->running = false;
  }
  return {};
}

}  // namespace gqlclient
