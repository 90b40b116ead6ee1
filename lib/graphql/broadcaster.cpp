/*
 * Fans events out to per-subscription queues. Subscribe registers a queue through Add and ties its
 * removal to the lifetime of the returned functions, while Publish sends one shared object to the
 * queues registered at that moment. mu_ guards only the queue list.
 */
#include "graphql/broadcaster.h"

namespace gqlserver {

std::shared_ptr<Broadcaster::Queue> Broadcaster::Add() {
  auto q = std::make_shared<Queue>(100);
  std::lock_guard lock(mu_);
  queues_.push_back(q);
  return q;
}

void Broadcaster::Remove(const Queue* q) {
  std::lock_guard lock(mu_);
  std::erase_if(queues_, [q](const std::shared_ptr<Queue>& x) { return x.get() == q; });
}

size_t Broadcaster::size() {
  std::lock_guard lock(mu_);
  return queues_.size();
}

EventSource Broadcaster::Subscribe() {
  struct Subscription {
    Broadcaster& owner;
    std::shared_ptr<Queue> queue;
    ~Subscription() { owner.Remove(queue.get()); }
  };
  // Both functions share this object, so the queue is removed when the last of them is destroyed.
  auto sub = std::make_shared<Subscription>(*this, Add());
  return EventSource{[sub](std::stop_token stop) -> std::optional<Event> {
                       auto event = sub->queue->Receive(stop);
                       if (!event) return std::nullopt;
                       return Event(std::move(*event));
                     },
                     [sub](std::function<void()> ready) { sub->queue->OnReady(std::move(ready)); }};
}

int64_t Broadcaster::Publish(RawValue value) {
  // Sent outside the lock.
  std::vector<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard lock(mu_);
    queues = queues_;
  }
  auto event = std::make_shared<const RawValue>(std::move(value));
  int64_t sent = 0;
  // A queue removed since the copy is kept alive by it and may still count as sent.
  for (auto& q : queues) sent += q->TrySend(event) ? 1 : 0;
  return sent;
}

}  // namespace gqlserver
