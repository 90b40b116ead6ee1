#include "graphql/shared_payloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "graphql/operation.h"

namespace gqlserver {
namespace {

class SharedPayloadsTest : public testing::Test {
 protected:
  // Shares ctx's response to `event`, counting the writes.
  std::string Share(SharedPayloads& cache, const EventKey& event, std::string data = "1") {
    return WriteResponse(cache.Share(ctx_, event, [&] {
      ++writes_;
      Response r;
      r.data = data;
      return r;
    }));
  }

  OperationContext op_;
  ResponseContext errors_;
  Context ctx_ = Context::Of({}, &op_, &errors_);
  std::atomic<int> writes_{0};
};

// An entry dies with its event; past the bounds the oldest events go.
TEST_F(SharedPayloadsTest, EntriesDieWithTheEventAndWithinTheBounds) {
  SharedPayloads cache({.events = 2, .operations_per_event = 1, .bytes = 100});
  auto a = std::make_shared<int>(1);
  EXPECT_EQ(Share(cache, a), R"({"data":1})");
  EXPECT_EQ(Share(cache, a), R"({"data":1})");
  EXPECT_EQ(writes_, 1);
  // Another operation past the per-event bound writes its own.
  op_.shared_variables = "{}";
  EXPECT_EQ(Share(cache, a, "2"), R"({"data":2})");
  EXPECT_EQ(Share(cache, a, "2"), R"({"data":2})");
  EXPECT_EQ(writes_, 3);
  op_.shared_variables.clear();

  a.reset();
  auto b = std::make_shared<int>(2), c = std::make_shared<int>(3), d = std::make_shared<int>(4);
  Share(cache, b);
  EXPECT_EQ(cache.events(), 1u);  // a's entry went when b came
  Share(cache, c);
  Share(cache, d);
  EXPECT_EQ(cache.events(), 2u);
  EXPECT_EQ(writes_, 6);
  Share(cache, b);  // forgotten: written again
  EXPECT_EQ(writes_, 7);
  // The bytes beside the newest event's are bounded.
  Share(cache, std::make_shared<int>(5), std::string(200, '7'));
  EXPECT_EQ(cache.events(), 1u);
}

// Subscriptions that ask while the response is written wait for it and get
// the same bytes; errors recorded while writing are part of them.
TEST_F(SharedPayloadsTest, ConcurrentAsksMeetOneWrite) {
  SharedPayloads cache;
  auto event = std::make_shared<int>(1);
  std::atomic<bool> release{false};
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      ResponseContext errors;
      Context ctx = Context::Of({}, &op_, &errors);
      got[i] = WriteResponse(cache.Share(ctx, event, [&] {
        ++writes_;
        while (!release) std::this_thread::yield();
        ctx.Error("late");
        Response r;
        r.data = "null";
        return r;
      }));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(writes_, 1);
  for (const auto& g : got) EXPECT_EQ(g, R"({"errors":[{"message":"late"}],"data":null})");
}

}  // namespace
}  // namespace gqlserver
