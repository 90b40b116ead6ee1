#include "graphql/internal/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/cpus.h"

namespace graphql {
namespace {

TEST(PoolTest, NestedForkJoinOnTinyPoolFinishes) {
  // More nested fan-out than workers: callers must run items themselves.
  WorkerPool pool(2);
  std::atomic<int> leaves{0};
  std::vector<int> slots(8, 0);
  ParallelFor(pool, 8, [&](size_t i) {
    ParallelFor(pool, 8,
                [&](size_t) { ParallelFor(pool, 4, [&](size_t) { leaves.fetch_add(1); }); });
    slots[i] = static_cast<int>(i) + 1;
  });
  EXPECT_EQ(leaves.load(), 8 * 8 * 4);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(slots[i], i + 1);
}

TEST(PoolTest, BoundedThreadsAndRethrow) {
  WorkerPool pool(3);
  std::mutex mu;
  std::set<std::thread::id> ids;
  ParallelFor(pool, 200, [&](size_t) {
    std::lock_guard lock(mu);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_LE(ids.size(), 4u);  // three workers and the caller
  EXPECT_THROW(ParallelFor(pool, 5,
                           [](size_t i) {
                             if (i == 3) throw std::runtime_error("x");
                           }),
               std::runtime_error);
}

// Compute work gets the workers in only after it has run a while on the
// caller, and only when the process has another CPU; every item runs once and
// the first exception comes back.
TEST(PoolTest, ComputeRunsEveryItemAndCallsWorkersOnlyForLongWork) {
  WorkerPool pool(3);
  std::mutex mu;
  std::set<std::thread::id> ids;
  std::vector<int> runs(32, 0);
  ParallelCompute(pool, runs.size(), [&](size_t i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mu);
    ++runs[i];
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 32);
  EXPECT_LE(ids.size(), std::min<size_t>(4, base::UsableCpus()));
  EXPECT_EQ(ids.size() > 1, base::UsableCpus() > 1);
  // A cap on the helpers holds however many workers are idle.
  ids.clear();
  ParallelCompute(
      pool, runs.size(),
      [&](size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      },
      1);
  EXPECT_LE(ids.size(), 2u);
  EXPECT_THROW(ParallelCompute(pool, 5,
                               [](size_t i) {
                                 if (i == 3) throw std::runtime_error("x");
                               }),
               std::runtime_error);
}

}  // namespace
}  // namespace graphql
