/*
 * Checks that nested ParallelFor calls finish on a pool with fewer threads than items, that items
 * run on no more threads than the workers and the caller, and that an exception reaches the
 * caller.
 */
#include "graphql/internal/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace gqlserver {
namespace {

TEST(PoolTest, NestedForkJoinOnTinyPoolFinishes) {
  // More nested fan-out than workers: callers must run items themselves.
  WorkerPool pool(2);
  std::atomic<int> leaves{0};
  std::vector<int> slots(8, 0);
  ParallelFor(pool, 8, [&](size_t i) {
    ParallelFor(pool, 8,
                [&](size_t) { ParallelFor(pool, 4, [&](size_t) { leaves.fetch_add(1); }); });
    // Needs no lock: each item writes its own element, and ParallelFor returns only after all have
    // ended, so the reads below come later.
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

}  // namespace
}  // namespace gqlserver
