/*
 * Runs posted jobs on a fixed set of threads and builds a fork-join loop on them. ParallelFor
 * posts helpers that share one ForState with the caller; each takes indexes from its counter until
 * none is left, and the caller then waits for the items still running elsewhere.
 */
#include "graphql/internal/pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "base/cpus.h"

namespace gqlserver {

WorkerPool::WorkerPool(size_t threads) {
  if (threads == 0) threads = std::max<size_t>(2, base::UsableCpus());
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
  // ParallelFor hands work only to idle workers: let them all get there.
  while (idle_.load() < threads) std::this_thread::yield();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) w.join();
}

void WorkerPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      idle_.fetch_add(1, std::memory_order_relaxed);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      idle_.fetch_sub(1, std::memory_order_relaxed);
      // Woken with an empty queue means stopping_ is set, so jobs queued before the destructor
      // still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

WorkerPool& WorkerPool::Default() {
  static WorkerPool pool(std::clamp<size_t>(base::UsableCpus(), 2, kDefaultMaxThreads));
  return pool;
}

namespace {

struct ForState {
  // Points at the caller's function, which may be gone when a late helper starts. That helper
  // finds `next` at n or above and never calls it; its shared_ptr keeps this state alive.
  const std::function<void(size_t)>* fn;
  size_t n;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t done = 0;
  std::exception_ptr error;

  // Takes items until none is left.
  void Drain() {
    size_t finished = 0;
    std::exception_ptr err;
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        (*fn)(i);
      } catch (...) {
        if (!err) err = std::current_exception();
      }
      ++finished;
    }
    // Without items of its own a helper has nothing to report and skips the lock.
    if (finished == 0) return;
    std::lock_guard lock(mu);
    if (err && !error) error = err;
    done += finished;
    if (done == n) cv.notify_all();
  }
  // Waits until every item has ended; rethrows the first exception.
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done == n; });
    if (error) std::rethrow_exception(error);
  }
};

void PostHelpers(WorkerPool& pool, const std::shared_ptr<ForState>& state, size_t helpers) {
  for (size_t i = 0; i < helpers; ++i) {
    pool.Post([state] { state->Drain(); });
  }
}

}  // namespace

void ParallelFor(WorkerPool& pool, size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  if (n == 1) {
    fn(0);
    return;
  }
  auto state = std::make_shared<ForState>();
  state->fn = &fn;
  state->n = n;
  // At most n - 1, since the caller takes items too; with no idle worker it runs them all.
  PostHelpers(pool, state, std::min(n - 1, pool.idle()));
  state->Drain();
  state->Wait();
}

}  // namespace gqlserver
