// graphql-testserver: serves the GraphQL library's handler at /query (and
// its playground page at /playground) on 127.0.0.1 over a small test schema.
//
//   graphql-testserver --port N [--keep-alive-ms N]   (port 0 picks a free
//   port; the first line on standard output is "listening on PORT")
//   graphql-testserver --print-schema
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cpus.h"
#include "graphql/broadcaster.h"
#include "graphql/resolvers.h"
#include "graphql/schema.h"
#include "graphql/server.h"
#include "graphql/transport/handler.h"
#include "httpd/server.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using gqlserver::RawValue;

// Only the root fields get resolvers below. The fields of Echo, Item and FileInfo are read from
// the members of the same name in the objects those resolvers return, so a renamed field must be
// renamed there too.
constexpr char kSchema[] = R"(type Query {
  hello(name: String = "world"): String!
  echo(text: String, number: Float, id: ID, flag: Boolean): Echo!
  items(count: Int!): [Item!]!
  fail(message: String!): String
  failNonNull(message: String!): String!
}

type Echo {
  text: String
  number: Float
  id: ID
  flag: Boolean
}

type Item {
  index: Int!
  name: String!
}

type Mutation {
  add(a: Int!, b: Int!): Int!
  upload(file: Upload!): FileInfo!
}

type FileInfo {
  name: String!
  size: Int!
  content: String!
}

type Subscription {
  count(to: Int!, everyMs: Int = 10): Int!
}

scalar Upload
)";

// With --broadcast (for the WebSocket benchmark): a mutation whose text goes
// to every open `messages` subscription.
constexpr char kBroadcastSchema[] = R"(extend type Mutation {
  publish(text: String!): Int!
}

extend type Subscription {
  messages: String!
}
)";

// The events of one `count` subscription: 1, 2, ... `to`, each `every`
// milliseconds after the last was taken, told by a timer of the server's
// loop (no thread waits between them). The timer is touched only on that
// loop; a subscription that ends cancels the one waiting.
class Count {
 public:
  // A negative interval counts as 0. The first event is due one interval after the subscription
  // starts, not at once.
  Count(asio::io_context& io, int64_t to, int64_t every_ms)
      : io_(io), to_(to), every_(std::chrono::milliseconds(std::max<int64_t>(0, every_ms))) {
    due_ = std::chrono::steady_clock::now() + every_;
  }
  ~Count() {
    std::lock_guard lock(mu_);
    // An asio timer must not be used from two threads at once, and the destructor may run off the
    // loop, so the cancel is posted. The lambda holds the timer, since this object is gone by the
    // time it runs.
    if (auto timer = waiting_.lock()) asio::post(io_, [timer] { timer->cancel(); });
  }

  // Neither waits nor checks due_: the pacing comes from callers that wait for OnReady first. With
  // `to` = 2 the calls give 1, 2 and then nullopt, which ends the stream.
  std::optional<RawValue> Next() {
    std::lock_guard lock(mu_);
    if (sent_ >= to_) return std::nullopt;
    due_ = std::chrono::steady_clock::now() + every_;
    return RawValue::Int(++sent_);
  }

  // Arranges one call of `ready` at due_. When the count is used up it calls `ready` at once, so
  // that the caller goes on to Next and finds the end.
  void OnReady(std::function<void()> ready) {
    std::unique_lock lock(mu_);
    if (sent_ >= to_) {
      // Unlocked first because `ready` may call Next on this same thread, and mu_ is not
      // recursive.
      lock.unlock();
      return ready();
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, due_);
    waiting_ = timer;
    lock.unlock();
    // The wait is started on the loop, where a later cancel also runs. The completion handler
    // holds the timer, which nothing else keeps alive until it fires.
    asio::post(io_, [timer, ready = std::move(ready)]() mutable {
      timer->async_wait([timer, ready = std::move(ready)](const boost::system::error_code& ec) {
        // A cancelled wait arrives with an error and drops `ready` uncalled: the subscription it
        // would wake has ended.
        if (!ec) ready();
      });
    });
  }

 private:
  // Must outlive this object, whose destructor may still post to it.
  asio::io_context& io_;
  const int64_t to_;
  const std::chrono::milliseconds every_;
  // Guards sent_, due_ and waiting_.
  std::mutex mu_;
  int64_t sent_ = 0;
  std::chrono::steady_clock::time_point due_;
  // Weak, so the timer dies with its handler and the destructor finds nothing to cancel once the
  // wait is over.
  std::weak_ptr<asio::steady_timer> waiting_;
};

// An absent argument reads as a shared null value, so callers need no pointer check. Otherwise the
// reference points into `p` and is good only as long as `p` is.
const RawValue& Arg(const gqlserver::ResolveParams& p, std::string_view name) {
  static const RawValue null;
  const RawValue* v = p.args.Get(name);
  return v ? *v : null;
}

// Gives 0 for an absent argument or one of another kind, so an explicit `everyMs: null` means no
// delay.
int64_t IntArg(const gqlserver::ResolveParams& p, std::string_view name) {
  const RawValue& v = Arg(p, name);
  return v.kind == RawValue::Kind::kInt ? v.integer : 0;
}

// A string comes without quotes, other kinds as JSON.
std::string Text(const RawValue& v) {
  return v.kind == RawValue::Kind::kString ? v.text : v.ToJSON();
}

// The `count` subscription keeps a reference to `io`, so `io` must outlive `exec` and its open
// subscriptions.
void AddResolvers(gqlserver::ResolverSchema& exec, asio::io_context& io) {
  using P = gqlserver::ResolveParams;
  exec.Resolve("Query", "hello", [](const P& p) -> base::Expected<RawValue> {
    return RawValue::String("hello, " + Text(Arg(p, "name")));
  });
  exec.Resolve("Query", "echo", [](const P& p) -> base::Expected<RawValue> {
    std::vector<gqlserver::RawMember> members;
    for (const char* key : {"text", "number", "id", "flag"}) {
      members.push_back({key, Arg(p, key)});
    }
    return RawValue::Object(std::move(members));
  });
  exec.Resolve("Query", "items", [](const P& p) -> base::Expected<RawValue> {
    std::vector<RawValue> items;
    // A count of 0 or less gives an empty list; 2 gives "item 0" and "item 1".
    for (int64_t i = 0; i < IntArg(p, "count"); ++i) {
      items.push_back(RawValue::Object(
          {{"index", RawValue::Int(i)}, {"name", RawValue::String("item " + std::to_string(i))}}));
    }
    return RawValue::List(std::move(items));
  });
  // Shared by a nullable and a non-null field: the same error leaves `fail` null, while for
  // `failNonNull` the null spreads to the whole of `data`.
  auto fail = [](const P& p) -> base::Expected<RawValue> {
    return base::Fail(Text(Arg(p, "message")));
  };
  exec.Resolve("Query", "fail", fail);
  exec.Resolve("Query", "failNonNull", fail);
  exec.Resolve("Mutation", "add", [](const P& p) -> base::Expected<RawValue> {
    return RawValue::Int(IntArg(p, "a") + IntArg(p, "b"));
  });
  exec.Resolve("Mutation", "upload", [](const P& p) -> base::Expected<RawValue> {
    const RawValue& file = Arg(p, "file");
    if (file.kind != RawValue::Kind::kUpload) return base::Fail("file is not an upload");
    // Error flags left by an earlier read would make the seek fail, so they are cleared before
    // rewinding.
    file.upload->content->clear();
    file.upload->content->seekg(0);
    std::string content(std::istreambuf_iterator<char>(*file.upload->content), {});
    return RawValue::Object({{"name", RawValue::String(file.upload->file_name)},
                             {"size", RawValue::Int(file.upload->size)},
                             {"content", RawValue::String(std::move(content))}});
  });
  exec.Subscribe("count", [&io](const P& p) -> base::Expected<gqlserver::EventSource> {
    // Both functions of the source share this Count. When the last copy of them is dropped, it is
    // destroyed and its pending timer cancelled.
    auto count = std::make_shared<Count>(io, IntArg(p, "to"), IntArg(p, "everyMs"));
    return gqlserver::EventSource{
        [count](std::stop_token) -> std::optional<RawValue> { return count->Next(); },
        [count](std::function<void()> ready) { count->OnReady(std::move(ready)); }};
  });
}

// Needs a schema loaded with kBroadcastSchema, which declares both fields. The resolvers refer to
// `broadcaster`, so it must outlive them.
void AddBroadcast(gqlserver::ResolverSchema& exec, gqlserver::Broadcaster& broadcaster) {
  using P = gqlserver::ResolveParams;
  exec.Resolve("Mutation", "publish", [&broadcaster](const P& p) -> base::Expected<RawValue> {
    return RawValue::Int(broadcaster.Publish(Arg(p, "text")));
  });
  // Every subscription gets the same event object, which lets the
  // subscribers share its written response.
  exec.Subscribe("messages", [&broadcaster](const P&) -> base::Expected<gqlserver::EventSource> {
    return broadcaster.Subscribe();
  });
}

int Usage() {
  std::fprintf(stderr,
               "usage: graphql-testserver --port N [--keep-alive-ms N] [--broadcast]"
               " |"
               " --print-schema [--broadcast]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Stands for "not given", since 0 is a valid request for a free port; the range check below then
  // prints the usage.
  int port = -1;
  long keep_alive_ms = 10000;
  bool print_schema = false;
  bool broadcast = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--print-schema") {
      print_schema = true;
      continue;
    }
    if (arg == "--broadcast") {
      broadcast = true;
      continue;
    }
    // Flags without a value were handled above, so what remains needs a following argument; a
    // trailing `--port` ends here.
    if (i + 1 >= argc) return Usage();
    if (arg == "--port") {
      port = std::atoi(argv[++i]);
    } else if (arg == "--keep-alive-ms") {
      keep_alive_ms = std::atol(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (print_schema) {
    std::fputs(kSchema, stdout);
    if (broadcast) std::printf("\n%s", kBroadcastSchema);
    return 0;
  }
  if (port < 0 || port > 65535) return Usage();

  std::vector<gqlserver::Source> sources{{"testserver.graphql", kSchema}};
  // A second source of the same schema: its `extend type` blocks add to the types of the first.
  if (broadcast) sources.push_back({"broadcast.graphql", kBroadcastSchema});
  auto schema = gqlserver::LoadSchema(sources);
  if (!schema) {
    std::fprintf(stderr, "schema: %s\n", schema.error().Text().c_str());
    return 1;
  }
  // One io_context per thread: connections stay on the thread that accepted
  // them for, and the threads share no scheduler lock. One per CPU the
  // process may use.
  unsigned n = base::UsableCpus();
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::io_context*> contexts;
  for (unsigned i = 0; i < n; ++i) {
    // The hint of 1 tells asio that a single thread runs this context; other threads may still
    // post to it.
    ios.push_back(std::make_unique<asio::io_context>(1));
    contexts.push_back(ios.back().get());
  }
  // The main thread runs this one, which also serves the `count` timers and the signals.
  asio::io_context& io = *ios.front();
  gqlserver::Broadcaster broadcaster;  // outlives every subscription
  gqlserver::ResolverSchema exec(*schema);
  AddResolvers(exec, io);
  if (broadcast) AddBroadcast(exec, broadcaster);
  gqlserver::Server server(exec);
  gqlserver::transport::Options options;
  options.keep_alive = std::chrono::milliseconds(keep_alive_ms);
  gqlserver::transport::Handler handler(server, options);

  httpd::HttpServer http_server(
      contexts, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
      [&](httpd::Stream& stream, httpd::Request& req) -> asio::awaitable<bool> {
        std::string_view target = req.target();
        // "/query?query=x" gives "/query"; without a '?' find returns npos and the whole target is
        // the path.
        std::string_view path = target.substr(0, target.find('?'));
        if (path == "/query") co_return co_await handler.Serve(stream, req);
        if (path == "/playground") {
          co_return co_await httpd::WriteHttpResponse(
              stream, req,
              gqlserver::transport::PlaygroundResponse(req, "GraphQL playground", "/query"));
        }
        http::response<http::string_body> res(http::status::not_found, req.version());
        res.keep_alive(req.keep_alive());
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "404 page not found\n";
        // Sets Content-Length from the body, so it comes after the body is filled in.
        res.prepare_payload();
        co_return co_await httpd::WriteHttpResponse(stream, req, std::move(res));
      },
      handler.body_limit());
  http_server.Start();
  std::printf("listening on %u\n", http_server.port());
  // Standard output to a pipe is buffered in full, so a parent process waiting for the port would
  // not see the line without this.
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Keeps every io_context running while it has no connection. On a signal
  // the server closes its connections, and each io_context runs until their
  // sessions have ended.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (auto* c : contexts) work.push_back(asio::make_work_guard(*c));
  // Runs on the main thread, inside io.run(). Without the resets no run() would return and the
  // joins below would hang.
  signals.async_wait([&](const boost::system::error_code&, int) {
    http_server.Close();
    for (auto& w : work) w.reset();
  });
  std::vector<std::thread> threads;
  // Starts at 1 because the main thread runs context 0 itself. The pointer is captured by value,
  // as `i` changes while the threads start.
  for (unsigned i = 1; i < n; ++i) threads.emplace_back([c = contexts[i]] { c->run(); });
  io.run();
  // The threads use contexts and handlers that are locals here, so they must end before main
  // returns.
  for (auto& t : threads) t.join();
  return 0;
}
