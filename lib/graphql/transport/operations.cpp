#include "graphql/transport/operations.h"

#include <algorithm>

#include "base/cpus.h"

namespace graphql::transport {

OperationThreads::OperationThreads(size_t threads) {
  if (threads == 0) threads = std::max<size_t>(2, base::UsableCpus());
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

OperationThreads::~OperationThreads() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Destroyed outside the lock: a job's captures may post to its connection.
  std::list<Lane> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(turns_);
    lanes_.clear();
  }
}

void OperationThreads::Post(Key key, std::move_only_function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    auto it = lanes_.find(key);
    if (it == lanes_.end()) {
      turns_.push_back(Lane{key, {}});
      it = lanes_.emplace(key, std::prev(turns_.end())).first;
    }
    it->second->jobs.push_back(std::move(job));
    // A thread already woken takes this job too once it is free: one wake-up
    // a waiting job at most.
    if (idle_ > waking_) {
      ++waking_;
      wake = true;
    }
  }
  if (wake) cv_.notify_one();
}

void OperationThreads::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (!stopping_ && turns_.empty()) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
      if (waking_ > 0) --waking_;
    }
    if (stopping_) return;
    auto lane = turns_.begin();
    std::move_only_function<void()> job = std::move(lane->jobs.front());
    lane->jobs.pop_front();
    if (lane->jobs.empty()) {
      lanes_.erase(lane->key);
      turns_.erase(lane);
    } else {
      // Its next job waits for one of every other key that waits.
      turns_.splice(turns_.end(), turns_, lane);
    }
    // More waiting jobs than threads woken for them: another thread helps.
    bool more = !turns_.empty() && idle_ > waking_;
    if (more) ++waking_;
    lock.unlock();
    if (more) cv_.notify_one();
    job();
    job = nullptr;  // its captures go before the next wait
    lock.lock();
  }
}

}  // namespace graphql::transport
