// What one document may cost the development API: its cost reckoned before
// it runs, and its answer bounded while it is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "graphql/cost.h"
#include "graphql/document.h"
#include "internal/graphql/executor_test_util.h"

namespace quorvel::graphql {
namespace {

using testing::Harness;
using testing::MakeElement;
namespace m = model;

constexpr char kTooComplex[] =
    R"({"errors":[{"message":"operation too complex: its cost is above the limit of 1000000"}]})";
constexpr char kTooLarge[] = R"({"errors":[{"message":"response too large"}]})";

// `n` aliases of `field`, each followed by `rest`, as one selection.
std::string Aliases(const std::string& prefix, int n, const std::string& field) {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + ": " + field + " ";
  return out;
}

// Three levels of 200 aliases through fragments: some 23 KiB that a web page
// can send as a GET; and the parent of a deep app's leaf through two aliases
// a hop, 40 hops. Both are refused before any resolver runs.
TEST(BoundsTest, CostlyDocumentsAreRefusedBeforeTheyRun) {
  std::string wide = "query { ...A }\nfragment A on Query { " +
                     Aliases("a", 200, R"(toolSession(id: "0") { ...B })") +
                     "}\nfragment B on ToolSession { " + Aliases("b", 200, "allElements { ...C }") +
                     "}\nfragment C on Element { " +
                     Aliases("c", 200, "graphContext { parent { id } }") + "}";
  std::string deep = R"(query { toolSession(id: "0") { allElements { ...H0 } } })";
  auto hop = [](int i) {
    std::string next = "H" + std::to_string(i + 1);
    return "a: graphContext { parent { ..." + next + " } } b: graphContext { parent { ..." + next +
           " } }";
  };
  deep += "\nfragment H0 on Element { " + hop(0) + " }";
  for (int i = 1; i < 40; ++i) {
    deep += "\nfragment H" + std::to_string(i) + " on ElementGraphParent { ... on Container { " +
            hop(i) + " } }";
  }
  deep += "\nfragment H40 on ElementGraphParent { id }";
  for (const std::string& doc : {wide, deep}) {
    Harness h;
    h.root->session = std::make_shared<m::ToolSession>();
    EXPECT_EQ(h.Run(doc), kTooComplex) << doc.substr(0, 200);
    EXPECT_TRUE(h.root->Calls().empty());
  }
}

// A field counts 1 and its selection, times 10 a list level; a fragment
// counts at each spread, an inline fragment as if its type applied.
TEST(BoundsTest, CostsCountFieldsListsAndFragments) {
  struct Case {
    std::string doc;
    uint64_t cost;
  } cases[] = {
      {R"({ toolSession(id: "0") { id } })", 2},
      {R"({ toolSession(id: "0") { allElements { id } } })", 12},
      {R"({ toolSession(id: "0") { allElements { ...F ...F } } } fragment F on Element { id name })",
       42},
      {R"({ toolSession(id: "0") { allElements { graphContext { affects { id } } } } })", 122},
      {R"({ toolSession(id: "0") { allElements { ... on TextField { value } ... on Button { value } } } })",
       22},
  };
  Harness h;
  for (const Case& c : cases) {
    auto doc = gqlserver::Document::Parse(h.Schema()->schema(), c.doc);
    ASSERT_TRUE(doc) << c.doc;
    const auto& ast = (*doc)->ast();
    EXPECT_EQ(gqlserver::OperationCost(ast, *ast.operations[0], h.options.cost), c.cost) << c.doc;
  }
}

// The page's own operations are far below the bound, and cheap enough for
// the operation threads' cheap lane (transport::Options::max_cheap_cost),
// which a crowd of costly operations cannot fill.
TEST(BoundsTest, ThePageCostsLittle) {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") +
                   "/tests/fixtures/graphql/webpage-operations.graphql");
  std::stringstream text;
  text << in.rdbuf();
  Harness h;
  auto doc = gqlserver::Document::Parse(h.Schema()->schema(), text.str());
  ASSERT_TRUE(doc);
  const auto& ops = (*doc)->ast().operations;
  ASSERT_EQ(ops.size(), 4u);
  for (const auto* op : ops) {
    uint64_t cost = gqlserver::OperationCost((*doc)->ast(), *op, h.options.cost);
    EXPECT_GT(cost, 0u);
    EXPECT_LE(cost, 1000u) << op->name;
  }
}

// A session of `n` text fields.
std::shared_ptr<m::ToolSession> Session(int n) {
  auto s = std::make_shared<m::ToolSession>();
  s->ID = "0";
  for (int i = 0; i < n; ++i) {
    auto t = MakeElement<m::TextField>(std::to_string(i), "t", std::string(100, 'l'));
    s->AllElements.push_back(t);
  }
  return s;
}

// Writing stops once the answer has passed its limit, not after it is made:
// the fields resolved stay near what the limit holds, and the bytes made go
// with the answer, short lists and long ones alike.
TEST(BoundsTest, AnswersStopAtTheirLimitWhileTheyAreWritten) {
  const std::string q = R"({ toolSession(id: "0") { allElements { id label } } })";
  for (const int elements : {5000, 40000}) {
    SCOPED_TRACE(elements);
    Harness h;
    h.root->session = Session(elements);
    std::atomic<size_t> resolved{0};
    h.options.field_middleware = [&](const gqlserver::Context& ctx,
                                     const gqlserver::ResolveStep& next) {
      resolved.fetch_add(1);
      return next(ctx);
    };
    const std::string whole = h.Run(q);
    const size_t all = resolved.exchange(0);
    ASSERT_GT(whole.size(), 500'000u);
    // Just enough: the same bytes.
    h.start.max_response_bytes = whole.size();
    EXPECT_EQ(h.Run(q), whole);
    resolved = 0;
    h.start.max_response_bytes = 64 << 10;
    EXPECT_EQ(h.Run(q), kTooLarge);
    EXPECT_LT(resolved.load(), all / 4) << "of " << all;
  }
}

}  // namespace
}  // namespace quorvel::graphql
