// Hands each published event, one value object, to every open subscription
// of a ResolverSchema's subscription field. Each subscription has a bounded
// queue (room for 100; a full one misses the event) with a readiness hook,
// so that no thread waits for its events, and all get the same object, so
// that the subscriptions of one operation share its written response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/channel.h"
#include "graphql/resolvers.h"
#include "graphql/value.h"

namespace gqlserver {

class Broadcaster {
 public:
  using Queue = base::Channel<std::shared_ptr<const RawValue>>;

  // The events published from now on. The subscription leaves once the
  // source (and every copy of its functions) is dropped; the broadcaster
  // must outlive it.
  EventSource Subscribe();

  // Hands `event` to every open subscription; gives how many took it.
  int64_t Publish(RawValue event);

  // Open subscriptions.
  size_t size();

 private:
  std::shared_ptr<Queue> Add();
  void Remove(const Queue* queue);

  std::mutex mu_;
  std::vector<std::shared_ptr<Queue>> queues_;
};

}  // namespace gqlserver
