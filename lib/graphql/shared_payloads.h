// Fan-out of subscription events. When a source hands one event to many
// subscriptions, those of the same operation (the same parsed document, the
// query cache giving one document per text; the same operation; the same
// variables) get the same response: the first to ask runs the selection and
// writes the response once, the others take those bytes. The transports send
// them as they are, spliced between each subscriber's own message head and
// tail. Nothing of the executor is assumed: it hands the event's key and the
// step that writes the response.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphql/context.h"
#include "graphql/response.h"

namespace gqlserver {

class Document;
struct OperationDefinition;

// Names one event that its source hands to many subscriptions: the same
// object for each of them, alive as long as the event (the event itself
// serves). Null: the event is not shared.
using EventKey = std::shared_ptr<const void>;

struct SharedPayloadLimits {
  // Events remembered at once; the oldest is forgotten first. An event's
  // subscribers ask for it within moments of each other, so few suffice.
  size_t events = 64;
  // Distinct operations shared per event; past this one writes its own.
  size_t operations_per_event = 16;
  // Payloads held, beyond those of the newest event.
  size_t bytes = 32u << 20;
};

// The written responses of recent events, by event and operation. An entry
// is forgotten once its event has died (checked whenever a new event comes)
// or past the limits. Safe for concurrent use.
class SharedPayloads {
 public:
  explicit SharedPayloads(SharedPayloadLimits limits = {}) : limits_(limits) {}
  SharedPayloads(const SharedPayloads&) = delete;
  SharedPayloads& operator=(const SharedPayloads&) = delete;

  // The response of ctx's operation to `event`, with Response::written set:
  // `write` runs for the first subscription of the operation to ask (the
  // errors it records on ctx go into the bytes), later ones take the bytes,
  // and one that asks while they are written waits for them. A failure
  // thrown by `write` passes to its caller; a waiting subscription then
  // writes its own.
  Response Share(const Context& ctx, const EventKey& event, const std::function<Response()>& write);

  // Events and bytes held, for tests.
  size_t events() const;
  size_t bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const Document> document;  // keeps the address unique
    const OperationDefinition* operation = nullptr;
    std::string variables;
    std::shared_ptr<const std::string> written;  // null while being written
  };
  struct Event {
    std::weak_ptr<const void> key;
    std::vector<Entry> entries;
  };

  Event* Find(const EventKey& key);
  Event& Add(const EventKey& key);
  Entry* Find(Event& event, const OperationContext& op);
  void Remove(const EventKey& key, const OperationContext& op);
  void Shrink();

  const SharedPayloadLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable_any written_;
  std::deque<Event> events_;  // oldest first
  size_t bytes_ = 0;
};

// The response a subscription sends for `event`: shared through the
// operation's SharedPayloads when the event has a key and the operation a
// cache, else `write`'s own (with ctx's errors left for the caller).
Response ShareEvent(const Context& ctx, const EventKey& event,
                    const std::function<Response()>& write);

}  // namespace gqlserver
