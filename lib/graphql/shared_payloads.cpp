#include "graphql/shared_payloads.h"

#include "graphql/operation.h"

namespace gqlserver {

namespace {

// Whether two keys name the same object: by its owner, so that an address
// reused after an event died is never taken for it.
bool Same(const std::weak_ptr<const void>& a, const EventKey& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The response with the errors recorded on ctx, as the library's streams
// add them after their handler.
Response WithErrors(const Context& ctx, Response r) {
  if (ctx.response()) {
    for (auto& e : ctx.response()->Take()) r.errors.push_back(std::move(e));
  }
  return r;
}

Response Written(std::shared_ptr<const std::string> bytes) {
  Response r;
  r.written = std::move(bytes);
  return r;
}

}  // namespace

SharedPayloads::Event* SharedPayloads::Find(const EventKey& key) {
  // The newest event is the one asked for most.
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (Same(it->key, key)) return &*it;
  }
  return nullptr;
}

SharedPayloads::Event& SharedPayloads::Add(const EventKey& key) {
  std::erase_if(events_, [&](const Event& e) {
    if (!e.key.expired()) return false;
    for (const Entry& entry : e.entries) bytes_ -= entry.written ? entry.written->size() : 0;
    return true;
  });
  events_.push_back(Event{key, {}});
  Shrink();
  return events_.back();
}

SharedPayloads::Entry* SharedPayloads::Find(Event& event, const OperationContext& op) {
  for (Entry& e : event.entries) {
    if (e.operation == op.operation && e.document == op.document &&
        e.variables == op.shared_variables) {
      return &e;
    }
  }
  return nullptr;
}

void SharedPayloads::Remove(const EventKey& key, const OperationContext& op) {
  Event* event = Find(key);
  if (!event) return;
  std::erase_if(event->entries, [&](const Entry& e) {
    return e.operation == op.operation && e.document == op.document &&
           e.variables == op.shared_variables;
  });
}

// Forgets the oldest events while too many are held, or too many bytes
// beside the newest event's.
void SharedPayloads::Shrink() {
  bool dropped = false;
  while (events_.size() > 1 && (events_.size() > limits_.events || bytes_ > limits_.bytes)) {
    for (const Entry& entry : events_.front().entries) {
      bytes_ -= entry.written ? entry.written->size() : 0;
    }
    events_.pop_front();
    dropped = true;
  }
  // Whoever waited for an entry of a dropped event writes its own.
  if (dropped) written_.notify_all();
}

Response SharedPayloads::Share(const Context& ctx, const EventKey& key,
                               const std::function<Response()>& write) {
  const OperationContext& op = *ctx.operation();
  std::unique_lock lock(mu_);
  for (;;) {
    Event* event = Find(key);
    if (!event) event = &Add(key);
    Entry* entry = Find(*event, op);
    if (entry && entry->written) return Written(entry->written);
    if (entry) {
      // Written by another subscription at this moment: wait for it, or
      // write our own once this subscription is stopped.
      if (!written_.wait(lock, ctx.stop(), [&] {
            Event* e = Find(key);
            Entry* n = e ? Find(*e, op) : nullptr;
            return !n || n->written;
          })) {
        lock.unlock();
        return Written(
            std::make_shared<const std::string>(WriteResponse(WithErrors(ctx, write()))));
      }
      continue;
    }
    if (event->entries.size() >= limits_.operations_per_event) {
      lock.unlock();
      return Written(std::make_shared<const std::string>(WriteResponse(WithErrors(ctx, write()))));
    }
    event->entries.push_back(Entry{op.document, op.operation, op.shared_variables, nullptr});
    break;
  }
  lock.unlock();
  std::shared_ptr<const std::string> bytes;
  try {
    bytes = std::make_shared<const std::string>(WriteResponse(WithErrors(ctx, write())));
  } catch (...) {
    lock.lock();
    Remove(key, op);
    written_.notify_all();
    throw;
  }
  lock.lock();
  // The event may have been forgotten meanwhile; the bytes serve this one
  // subscription then.
  if (Event* event = Find(key)) {
    if (Entry* entry = Find(*event, op)) {
      entry->written = bytes;
      bytes_ += bytes->size();
      Shrink();
    }
  }
  written_.notify_all();
  return Written(std::move(bytes));
}

size_t SharedPayloads::events() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

size_t SharedPayloads::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

Response ShareEvent(const Context& ctx, const EventKey& event,
                    const std::function<Response()>& write) {
  if (!event || !ctx.operation() || !ctx.operation()->shared_payloads) return write();
  return ctx.operation()->shared_payloads->Share(ctx, event, write);
}

}  // namespace gqlserver
