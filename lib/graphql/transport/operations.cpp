#include "graphql/transport/operations.h"

#include <algorithm>

#include "base/cpus.h"

namespace gqlserver::transport {

OperationThreads::OperationThreads(size_t threads) {
  if (threads == 0) threads = std::max<size_t>(2, base::UsableCpus());
  max_costly_ = threads > 1 ? threads - 1 : 1;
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
  std::array<std::list<Turn>, 2> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(turns_);
    lanes_.clear();
  }
}

void OperationThreads::Post(Key key, std::move_only_function<void()> job, Lane lane) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    auto it = lanes_.find(TurnKey{key, lane});
    if (it == lanes_.end()) {
      std::list<Turn>& turns = turns_[static_cast<size_t>(lane)];
      turns.push_back(Turn{key, lane, stamps_++, {}});
      it = lanes_.emplace(TurnKey{key, lane}, std::prev(turns.end())).first;
    }
    it->second->jobs.push_back(std::move(job));
    // A thread already woken takes this job too once it is free: one wake-up
    // a waiting job at most.
    if (idle_ > waking_ && (lane == Lane::kCheap || costly_running_ < max_costly_)) {
      ++waking_;
      wake = true;
    }
  }
  if (wake) cv_.notify_one();
}

std::list<OperationThreads::Turn>* OperationThreads::Next() {
  std::list<Turn>* cheap = turns_[0].empty() ? nullptr : &turns_[0];
  std::list<Turn>* costly =
      turns_[1].empty() || costly_running_ >= max_costly_ ? nullptr : &turns_[1];
  if (cheap && costly) return cheap->front().stamp < costly->front().stamp ? cheap : costly;
  return cheap ? cheap : costly;
}

void OperationThreads::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    std::list<Turn>* turns = nullptr;
    while (!stopping_ && !(turns = Next())) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
      if (waking_ > 0) --waking_;
    }
    if (stopping_) return;
    auto lane = turns->begin();
    const bool costly = lane->lane == Lane::kCostly;
    std::move_only_function<void()> job = std::move(lane->jobs.front());
    lane->jobs.pop_front();
    if (lane->jobs.empty()) {
      lanes_.erase(TurnKey{lane->key, lane->lane});
      turns->erase(lane);
    } else {
      // Its next job waits for one of every other key that waits.
      lane->stamp = stamps_++;
      turns->splice(turns->end(), *turns, lane);
    }
    if (costly) ++costly_running_;
    // More waiting jobs than threads woken for them: another thread helps.
    bool more = Next() != nullptr && idle_ > waking_;
    if (more) ++waking_;
    lock.unlock();
    if (more) cv_.notify_one();
    job();
    job = nullptr;  // its captures go before the next wait
    lock.lock();
    // A costly job that waited for this place is taken below, by this thread
    // or, once it has one, by another that it wakes.
    if (costly) --costly_running_;
  }
}

}  // namespace gqlserver::transport
