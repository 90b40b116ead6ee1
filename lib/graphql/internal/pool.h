// A bounded pool of worker threads for GraphQL execution. Fields never get a
// thread of their own: a fork-join call runs its items on idle workers and on
// the calling thread, which also takes the items no worker has taken yet, so
// nested calls cannot starve the pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gqlserver {

class WorkerPool {
 public:
  // threads == 0 picks the number of CPUs the process may run on (at least 2,
  // so that calls that wait on one another still meet).
  explicit WorkerPool(size_t threads = 0);
  ~WorkerPool();  // finishes queued jobs, joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> job);
  size_t threads() const { return workers_.size(); }
  // Workers waiting for a job now (a hint: it may change at once).
  size_t idle() const { return idle_.load(std::memory_order_relaxed); }

  // The process's pool, made on first use: one thread per CPU the process
  // may run on, at least 2 and at most kDefaultMaxThreads, so that a server
  // on a large machine holds few idle threads. More would seldom help: the
  // caller always takes part, only a query's root fields are shared (lists
  // are written on the caller), and root fields no worker takes run on the
  // caller.
  static constexpr size_t kDefaultMaxThreads = 4;
  static WorkerPool& Default();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::atomic<size_t> idle_{0};
  std::vector<std::thread> workers_;
};

// Calls fn(i) for every i below n and returns when all calls have ended. The
// calls run at the same time on the caller and on as many idle workers as
// there are (none are woken when all are busy: the caller then runs every
// call itself). The first exception thrown by a call is rethrown here after
// all have ended.
void ParallelFor(WorkerPool& pool, size_t n, const std::function<void(size_t)>& fn);

}  // namespace gqlserver
