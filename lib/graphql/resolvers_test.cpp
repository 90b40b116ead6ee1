/*
 * Runs GraphQL operations end to end against a schema whose fields are answered by small lambdas,
 * and compares the JSON that comes out. The fixture loads the schema text, registers the resolvers
 * and then builds a server on a worker pool. A request goes through Start, and its responses are
 * pulled from the returned stream until it gives nothing, or the start failure is written instead.
 * Sleeps and a meeting point inside resolvers provoke particular finishing orders, so the expected
 * texts also pin the order of data and errors. Tests that need middleware, a cache bound or
 * another schema build their own server.
 */
#include "graphql/resolvers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "graphql/internal/pool.h"
#include "graphql/server.h"

namespace gqlserver {
namespace {

// items and maybe differ only in the ! on the entry type and share a resolver, so the schema alone
// decides how far a null spreads. older has @deprecated without a reason to bring out the default
// text.
constexpr char kSchema[] = R"(
type Query {
  slow(ms: Int!, fail: Boolean = false): Int
  meet: Int
  items(n: Int!, nullAt: Int = -1): [Item!]
  maybe(n: Int!, nullAt: Int = -1): [Item]
  boom: String
  required: String!
  f(v: Float!): Float
  pet: Pet
  old: Int @deprecated(reason: "gone")
  older: Int @deprecated
}
interface Pet { name: String! }
type Dog implements Pet { name: String! barks: Boolean! }
type Cat implements Pet { name: String! }
type Item { i: Int! label: String! }
type Subscription { a: Int b: Int }
)";

// GoogleTest builds a new fixture for each test, so meeting_ starts from 0 each time.
class ResolverSchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    auto schema = LoadSchema(std::vector<Source>{{"test.graphql", kSchema}});
    ASSERT_TRUE(schema) << schema.error().Text();
    exec_ = std::make_unique<ResolverSchema>(*schema);
    using P = ResolveParams;
    exec_->Resolve("Query", "slow", [](const P& p) -> base::Expected<RawValue> {
      int64_t ms = p.args.Get("ms")->integer;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (p.args.Get("fail")->boolean) return base::Fail("slow failed after " + std::to_string(ms));
      return RawValue::Int(ms);
    });
    // Waits (up to 20 s) until two calls are in flight: only concurrent
    // fields see each other.
    exec_->Resolve("Query", "meet", [this](const P&) -> base::Expected<RawValue> {
      // The wait releases the mutex, which lets the second call in to raise the count. Run
      // together, both return 2; run one after another, the first would give up after 20 seconds
      // and return 1.
      std::unique_lock lock(meet_mu_);
      ++meeting_;
      meet_cv_.notify_all();
      meet_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return meeting_ >= 2; });
      return RawValue::Int(meeting_);
    });
    auto items = [](const P& p) -> base::Expected<RawValue> {
      std::vector<RawValue> out;
      for (int64_t i = 0; i < p.args.Get("n")->integer; ++i) {
        // nullAt defaults to -1, which no index equals, so a list has a null entry only when the
        // query asks for one.
        if (i == p.args.Get("nullAt")->integer) {
          out.push_back(RawValue::Null());
          continue;
        }
        out.push_back(RawValue::Object({{"i", RawValue::Int(i)}}));
      }
      return RawValue::List(std::move(out));
    };
    exec_->Resolve("Query", "items", items);
    exec_->Resolve("Query", "maybe", items);
    exec_->Resolve("Item", "label", [](const P& p) -> base::Expected<RawValue> {
      // Later entries finish first.
      int64_t i = p.source.Get("i")->integer;
      // Entry 0 sleeps 20 ms and entry 4 sleeps 12 ms. Past entry 10 the duration is negative and
      // the sleep returns at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 - 2 * i));
      if (i == 3) return base::Fail("label " + std::to_string(i));
      return RawValue::String("L" + std::to_string(i));
    });
    exec_->Resolve("Query", "boom", [](const P&) -> base::Expected<RawValue> {
      // The executor turns the escaped exception into the error "internal system error" at this
      // field; the text thrown here goes to stderr and not into the response.
      throw std::runtime_error("kaboom");
    });
    exec_->Resolve("Query", "required",
                   [](const P&) -> base::Expected<RawValue> { return RawValue::Null(); });
    exec_->Resolve("Query", "f",
                   [](const P& p) -> base::Expected<RawValue> { return *p.args.Get("v"); });
    exec_->Resolve("Query", "pet", [](const P&) -> base::Expected<RawValue> {
      return RawValue::Object({{"__typename", RawValue::String("Dog")},
                               {"name", RawValue::String("rex")},
                               {"barks", RawValue::Bool(true)}});
    });
    exec_->Subscribe("a", [](const P&) -> base::Expected<EventSource> {
      // The count lives on the heap because std::function may copy the lambda, and copies must go
      // on counting together. It is made per call of the resolver, so each subscription yields 1,
      // 2 and then ends.
      auto n = std::make_shared<int>(0);
      return EventSource{[n](std::stop_token) -> std::optional<RawValue> {
        if (*n == 2) return std::nullopt;
        return RawValue::Int(++*n);
      }};
    });
    server_ = std::make_unique<Server>(*exec_, ServerOptions{.pool = &pool_});
  }

  // The responses of one request, as JSON texts.
  std::vector<std::string> Run(std::string query, std::string variables = "") {
    RawParams params;
    params.query = std::move(query);
    if (!variables.empty()) params.variables = *RawValueFromJSON(variables);
    Started s = server_->Start(std::move(params), {});
    if (s.failure) return {"failure " + WriteResponse(*s.failure)};
    std::vector<std::string> out;
    while (auto r = s.stream->Next({})) out.push_back(WriteResponse(*r));
    return out;
  }

  std::mutex meet_mu_;
  std::condition_variable meet_cv_;
  int meeting_ = 0;
  // Declared before exec_ and server_, so it is destroyed after them; the server is given a
  // pointer to it.
  WorkerPool pool_{2};
  std::unique_ptr<ResolverSchema> exec_;
  std::unique_ptr<Server> server_;
};

// b fails after 100 ms and a only after 150 ms, so the expected text holds only if errors are
// sorted by field position and not by time.
TEST_F(ResolverSchemaTest, ConcurrentFieldsKeepFieldOrderInDataAndErrors) {
  // The first root field finishes last; errors still come in field order.
  EXPECT_THAT(
      Run("{ a: slow(ms: 150, fail: true) b: slow(ms: 100, fail: true) c: slow(ms: 1) "
          "items(n: 3) { i label } }"),
      testing::ElementsAre(
          R"({"errors":[{"message":"slow failed after 150","path":["a"]},)"
          R"({"message":"slow failed after 100","path":["b"]}],)"
          R"("data":{"a":null,"b":null,"c":1,"items":[{"i":0,"label":"L0"},{"i":1,"label":"L1"},{"i":2,"label":"L2"}]}})"));
  // Query root fields run at the same time.
  EXPECT_THAT(Run("{ x: meet y: meet }"), testing::ElementsAre(R"({"data":{"x":2,"y":2}})"));
}

// Each case expects one error at most: a null passed up from a failed child is not reported again
// at the levels above it. With n: 5 the label of entry 3 is the one that fails.
TEST_F(ResolverSchemaTest, NullsBubbleToTheNearestNullableField) {
  struct Case {
    std::string query, response;
  } cases[] = {
      // A failed non-null label makes its Item null, which makes the [Item!] list null.
      {"{ items(n: 5) { i label } }",
       R"({"errors":[{"message":"label 3","path":["items",3,"label"]}],"data":{"items":null}})"},
      // In [Item] only the entry becomes null.
      {"{ maybe(n: 5) { label } }",
       R"({"errors":[{"message":"label 3","path":["maybe",3,"label"]}],"data":{"maybe":[{"label":"L0"},{"label":"L1"},{"label":"L2"},null,{"label":"L4"}]}})"},
      // A null entry of [Item!] without an error of its own.
      {"{ items(n: 2, nullAt: 1) { i } }",
       R"({"errors":[{"message":"must not be null","path":["items",1]}],"data":{"items":null}})"},
      {"{ required }",
       R"({"errors":[{"message":"must not be null","path":["required"]}],"data":null})"},
      {"{ pet { name ... on Dog { barks } ... on Cat { name } __typename } }",
       R"({"data":{"pet":{"name":"rex","barks":true,"__typename":"Dog"}}})"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(Run(c.query), testing::ElementsAre(c.response)) << c.query;
}

TEST_F(ResolverSchemaTest, RecoveredFailuresAndFloatsWrittenLate) {
  testing::internal::CaptureStderr();
  auto got = Run("{ boom f(v: 1) }");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(
      got,
      testing::ElementsAre(
          R"({"errors":[{"message":"internal system error","path":["boom"]}],"data":{"boom":null,"f":1}})"));
  EXPECT_THAT(err, testing::StartsWith("kaboom\n\n"));
  // A Float variable given as text "NaN" passes coercion; writing it fails at its path only.
  EXPECT_THAT(
      Run("query($v: Float!) { f(v: $v) a: f(v: 2.5) }", R"({"v":"NaN"})"),
      testing::ElementsAre(
          R"({"errors":[{"message":"cannot marshal infinite no NaN float values","path":["f"]}],"data":{"f":null,"a":2.5}})"));
}

// The first list closes right after pet, which proves that old and older are left out; the second
// gives the stated reason for old and the default one for older.
TEST_F(ResolverSchemaTest, IntrospectionOfDeprecation) {
  // An explicit null for includeDeprecated counts as false.
  EXPECT_THAT(
      Run(R"({ a: __type(name: "Query") { fields(includeDeprecated: null) { name } }
               b: __type(name: "Query") { fields(includeDeprecated: true) { name isDeprecated deprecationReason } } })"),
      testing::ElementsAre(testing::AllOf(
          testing::HasSubstr(
              R"("a":{"fields":[{"name":"slow"},{"name":"meet"},{"name":"items"},{"name":"maybe"},{"name":"boom"},{"name":"required"},{"name":"f"},{"name":"pet"}]})"),
          testing::HasSubstr(
              R"({"name":"old","isDeprecated":true,"deprecationReason":"gone"},{"name":"older","isDeprecated":true,"deprecationReason":"No longer supported"})"))));
  EXPECT_THAT(
      Run(R"({ __type(name: "Pet") { possibleTypes { name } interfaces { name } } })"),
      testing::ElementsAre(
          R"({"data":{"__type":{"possibleTypes":[{"name":"Dog"},{"name":"Cat"}],"interfaces":[]}}})"));
}

TEST_F(ResolverSchemaTest, MiddlewareWrapsRootFieldsAndResolverSteps) {
  std::mutex mu;
  std::vector<std::string> roots;
  ServerOptions options{.pool = &pool_};
  options.root_field_middleware = [&](const Context& c, const RootFieldStep& next) {
    const bool nonnull = next(c);
    // Root fields run at the same time, so the shared vector needs the lock. next is called before
    // taking it, since holding it would make the fields wait for each other.
    std::lock_guard lock(mu);
    roots.push_back(nonnull ? "value" : "null");
  };
  // The field middleware sees every field's step and may replace its value.
  options.field_middleware = [](const Context& c, const ResolveStep& next) {
    // The step runs first and its result is then replaced. Nothing is registered for i, so the 7s
    // below show that reading a member of the parent goes through the middleware too.
    auto v = next(c);
    if (c.field() && c.field()->field->name() == "i")
      return base::Expected<AnyValue>(RawValue::Int(7));
    return v;
  };
  Server server(*exec_, options);
  auto run = [&](std::string query) {
    RawParams params;
    params.query = std::move(query);
    Started s = server.Start(std::move(params), {});
    return s.stream ? WriteResponse(*s.stream->Next({})) : "failure";
  };
  EXPECT_EQ(run("{ maybe(n: 2) { i } required }"),
            R"({"errors":[{"message":"must not be null","path":["required"]}],"data":null})");
  EXPECT_EQ(run("{ maybe(n: 2) { i } }"), R"({"data":{"maybe":[{"i":7},{"i":7}]}})");
  // maybe gives "value" in both runs and required gives "null" once; the finishing order within a
  // run is not fixed, so the list is sorted before comparing.
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<std::string>{"null", "value", "value"}));
}

// A root field the middleware does not let run is null, and a non-null one
// then makes the data null; a step asked twice runs once.
TEST_F(ResolverSchemaTest, RootFieldsTheMiddlewareWithholdsAreNull) {
  ServerOptions options{.pool = &pool_};
  options.root_field_middleware = [](const Context& c, const RootFieldStep& next) {
    if (next(c)) next(c);
  };
  Server twice(*exec_, options);
  // twice is already built and keeps its own middleware, although the same options object is
  // changed here for the next server.
  options.root_field_middleware = [](const Context&, const RootFieldStep&) {};
  Server withheld(*exec_, options);
  auto run = [](Server& server, std::string query) {
    RawParams params;
    params.query = std::move(query);
    Started s = server.Start(std::move(params), {});
    return s.stream ? WriteResponse(*s.stream->Next({})) : "failure";
  };
  EXPECT_EQ(run(twice, "{ maybe(n: 1) { i } __typename }"),
            R"({"data":{"maybe":[{"i":0}],"__typename":"Query"}})");
  // __typename is answered although this middleware runs nothing, while __type in the last check
  // is withheld like a field of the schema.
  EXPECT_EQ(run(withheld, "{ maybe(n: 1) { i } __typename }"),
            R"({"data":{"maybe":null,"__typename":"Query"}})");
  EXPECT_EQ(run(withheld, "{ maybe(n: 1) { i } required }"), R"({"data":null})");
  EXPECT_EQ(run(withheld, R"({ __type(name: "Item") { name } })"), R"({"data":{"__type":null}})");
}

// The query cache's bound is on what its documents hold of the heap: a
// document of many small fields holds some ten times its text.
TEST_F(ResolverSchemaTest, QueryCacheHoldsWhatItCounts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the heap is the sanitizer's";
#else
  constexpr size_t kBound = 4u << 20;
  // 4000 aliases make some 80 KB of text, and n in each alias makes the 100 documents differ, so
  // none is found in the cache. Their text alone comes to about 8 MB, twice the bound, so entries
  // have to be dropped.
  auto query = [](int n) {
    std::string q = "{ __typename";
    for (int i = 0; i < 4000; ++i)
      q += " a" + std::to_string(i) + "_" + std::to_string(n) + ": __typename";
    return q + "}";
  };
  size_t before = 0;
  {
    Server server(*exec_, ServerOptions{.query_cache_bytes = kBound, .pool = &pool_});
    before = mallinfo2().uordblks;
    for (int n = 0; n < 100; ++n) {
      RawParams params;
      params.query = query(n);
      // The stream is not read, and s ends with each round, so what stays allocated is what the
      // server holds.
      Started s = server.Start(std::move(params), {});
      ASSERT_FALSE(s.failure) << WriteResponse(*s.failure);
    }
    const size_t held = mallinfo2().uordblks - before;
    // Between 2 and 5 MiB may be held: the upper limit allows a quarter over the bound, and the
    // lower one fails if documents are not kept at all.
    EXPECT_LT(held, kBound + kBound / 4);
    EXPECT_GT(held, kBound / 2);
  }
#endif
}

// Each value of the source becomes one response under the alias x, and the stream's end stops Run.
// b is in the schema but nothing was subscribed for it, so naming it gives an error and no events.
TEST_F(ResolverSchemaTest, Subscriptions) {
  EXPECT_THAT(Run("subscription { x: a }"),
              testing::ElementsAre(R"({"data":{"x":1}})", R"({"data":{"x":2}})"));
  // Two aliases of one field pass validation and are refused here.
  EXPECT_THAT(Run("subscription { a b: a }"),
              testing::ElementsAre(
                  R"(failure {"errors":[{"message":"must subscribe to exactly one stream"}]})"));
  EXPECT_THAT(Run("subscription { b }"),
              testing::ElementsAre(testing::HasSubstr("no resolver for subscription field")));
}

// Root types of other names, lists of lists and unions, by name alone.
TEST(ResolverSchemaShapes, RenamedRootsNestedListsAndUnions) {
  constexpr char kOther[] = R"(
schema { query: Root mutation: Change }
type Root { grid: [[Int!]] thing: [Thing] }
type Change { set(v: Int!): Int! }
union Thing = A | B
type A { a: String }
type B { b: Int }
)";
  auto schema = LoadSchema(std::vector<Source>{{"other.graphql", kOther}});
  ASSERT_TRUE(schema) << schema.error().Text();
  ResolverSchema exec(*schema);
  using P = ResolveParams;
  // The null at [1][1] breaks Int!, so it makes the whole second list null with an error; the
  // third list is null by itself, which [[Int!]] allows without one.
  exec.Resolve("Root", "grid", [](const P&) -> base::Expected<RawValue> {
    return RawValue::List({RawValue::List({RawValue::Int(1), RawValue::Int(2)}),
                           RawValue::List({RawValue::Int(3), RawValue::Null()}), RawValue::Null()});
  });
  // The last entry names Root, an object type that is not a member of Thing, so that entry alone
  // becomes null with an error.
  exec.Resolve("Root", "thing", [](const P&) -> base::Expected<RawValue> {
    return RawValue::List(
        {RawValue::Object({{"__typename", RawValue::String("B")}, {"b", RawValue::Int(4)}}),
         RawValue::Object({{"__typename", RawValue::String("A")}, {"a", RawValue::String("x")}}),
         RawValue::Object({{"__typename", RawValue::String("Root")}})});
  });
  exec.Resolve("Change", "set",
               [](const P& p) -> base::Expected<RawValue> { return *p.args.Get("v"); });
  WorkerPool pool(2);
  Server server(exec, ServerOptions{.pool = &pool});
  auto run = [&](std::string query) {
    RawParams params;
    params.query = std::move(query);
    Started s = server.Start(std::move(params), {});
    return s.stream ? WriteResponse(*s.stream->Next({})) : WriteResponse(*s.failure);
  };
  EXPECT_EQ(run("{ __typename grid thing { __typename ... on A { a } ... on B { b } } }"),
            R"({"errors":[{"message":"must not be null","path":["grid",1,1]},)"
            R"({"message":"abstract type Thing must resolve to an object type at runtime",)"
            R"("path":["thing",2]}],"data":{"__typename":"Root","grid":[[1,2],null,null],)"
            R"("thing":[{"__typename":"B","b":4},{"__typename":"A","a":"x"},null]}})");
  EXPECT_EQ(run("mutation { __typename set(v: 5) }"),
            R"({"data":{"__typename":"Change","set":5}})");
}

}  // namespace
}  // namespace gqlserver
