/*
 * Changes the stored app session for clients and queues events about it for the other subscribers.
 * A change takes the ordering lock, goes to the repository and then to SendEvent, which walks a
 * snapshot of the table and tries each queue without waiting. SendEvent does not take the ordering
 * lock itself, so its callers hold it. That lock is taken before the table's own mutex, and one
 * thread must not take it twice. A subscription can end through its handle, its stop token or a
 * full queue, and all three meet in SubscriptionTable::Remove.
 */
#include "internal/appdevsession/service.h"

#include <optional>
#include <vector>

#include "base/format.h"
#include "slog/slog.h"

namespace quorvel::appdevsession {

namespace {

using ElementRef = std::shared_ptr<const AppSessionElement> AppSessionEvent::*;

// `which` picks the event field to fill, so one helper serves all four kinds and sets exactly one
// pointer. The element ends up behind a shared pointer to const: copying the event for another
// queue copies the pointer, and the subscribers read the same element.
AppSessionEvent MakeEvent(std::string session_id, std::string_view client_id, ElementRef which,
                          AppSessionElement element) {
  AppSessionEvent event;
  event.AppSessionID = std::move(session_id);
  event.SourceClientID = std::string(client_id);
  event.*which = std::make_shared<const AppSessionElement>(std::move(element));
  return event;
}

// Builds the change that ChangeElement applies to an entry. The value is captured by copy, so the
// closure does not need the caller's update to stay alive. Number and slider values are both
// doubles, so the member pointer alone decides which one is written.
template <typename T>
ElementChange SetValue(std::optional<T> AppSessionElement::* field, T value) {
  return [field, value](AppSessionElement& e) -> base::Expected<void> {
    e.*field = value;
    return {};
  };
}

}  // namespace

// The two locks have separate jobs: mu_ guards the map for the length of one method, while
// order_mu_ is held by the service across a change and its events. Remove needs only mu_, so a
// stop callback or a dying handle can end a subscription while another thread is in the middle of
// a change.
class SubscriptionTable {
 public:
  void Add(const AppSessionSubscription& subscription) {
    slog::Info("adding subscription",
               {{"clientID", subscription.ClientID}, {"subscriptionID", subscription.ID}});
    std::lock_guard lock(mu_);
    entries_[subscription.ID] = subscription;
  }

  // Takes the subscription out of the table and closes its queue; false when
  // it was no longer there.
  bool Remove(uint64_t id) {
    // The erase under the lock decides who ends the subscription: of several callers racing for
    // one entry, one finds it and closes the queue, and the others get false. Logging and closing
    // come after the lock is released, so they hold up no other user of the table.
    AppSessionSubscription removed;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return false;
      removed = std::move(it->second);
      entries_.erase(it);
    }
    slog::Info("removing subscription",
               {{"clientID", removed.ClientID}, {"subscriptionID", removed.ID}});
    removed.Channel->Close();
    return true;
  }

  // Copies the entries so that the caller can loop without holding mu_; SendEvent calls Remove
  // inside its loop, which would deadlock on a held mu_. Each copy shares ownership of its queue,
  // so the queue stays valid even if its entry is erased meanwhile.
  std::vector<AppSessionSubscription> Snapshot() {
    std::lock_guard lock(mu_);
    std::vector<AppSessionSubscription> out;
    out.reserve(entries_.size());
    for (const auto& [id, subscription] : entries_) out.push_back(subscription);
    return out;
  }

  uint64_t NextID(uint64_t* counter) {
    std::lock_guard lock(mu_);
    return (*counter)++;
  }

  // Held from a change of the session until its events are queued, so that
  // every subscriber gets the events in the order of the changes. Queuing
  // never waits, so nothing is held up for long.
  std::mutex& order() { return order_mu_; }

 private:
  std::mutex mu_;
  std::map<uint64_t, AppSessionSubscription> entries_;
  std::mutex order_mu_;
};

// Keeps the stop callback behind a pointer. A std::stop_callback can be neither copied nor moved,
// so it stays put on the heap while the handle that owns it moves.
struct EventSubscription::StopHook {
  template <typename F>
  StopHook(std::stop_token stop, F&& f) : callback(std::move(stop), std::forward<F>(f)) {}
  std::stop_callback<std::function<void()>> callback;
};

// Expects the entry to be in the table already: if stop was requested beforehand, the hook calls
// Remove during construction, and an entry added afterwards would stay open. The callback captures
// table_ because the parameter has been moved from by then, and it does not capture `this`, so
// moving the handle leaves no dangling pointer.
EventSubscription::EventSubscription(std::shared_ptr<SubscriptionTable> table, uint64_t id,
                                     std::shared_ptr<AppSessionEventQueue> queue,
                                     std::stop_token stop)
    : table_(std::move(table)), id_(id), queue_(std::move(queue)) {
  // Runs at once when stop was already requested.
  on_stop_ = std::make_unique<StopHook>(
      std::move(stop), std::function<void()>([table = table_, id] { table->Remove(id); }));
}

// Leaves the source with a null table_ and on_stop_, so End in its destructor does nothing and the
// subscription lives on in the new handle.
EventSubscription::EventSubscription(EventSubscription&&) noexcept = default;

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far before its members are overwritten; otherwise its entry
    // would stay in the table with no handle left to end it. The check above keeps a
    // self-assignment from ending a live subscription.
    End();
    table_ = std::move(other.table_);
    id_ = other.id_;
    queue_ = std::move(other.queue_);
    on_stop_ = std::move(other.on_stop_);
  }
  return *this;
}

EventSubscription::~EventSubscription() { End(); }

void EventSubscription::End() {
  // The hook goes first: its destruction waits for a callback running on
  // another thread.
  on_stop_.reset();
  // table_ is null in a handle that was moved from. If the stop callback or a full queue came
  // first, Remove finds no entry and returns false, so the queue is not closed a second time.
  if (table_) table_->Remove(id_);
  table_.reset();
}

std::string AppSessionEvent::Type() const {
  if (UpdatedElement) return "UpdatedElement";
  if (TriggeredActionElement) return "TriggeredActionElement";
  if (AddedElement) return "AddedElement";
  if (RemovedElement) return "RemovedElement";
  return "Unknown";
}

// The service keeps a plain pointer to the store, so the store must outlive the service and its
// copies. Each call makes a new table; sharing one takes a copy of the service.
AppSessionService NewAppSessionService(AppSessionRepository& store) {
  return AppSessionService(std::make_shared<SubscriptionTable>(), &store);
}

void AppSessionService::SendEvent(std::string_view source_client_id, const AppSessionEvent& event) {
  const std::string type = event.Type();
  bool sent = false;
  for (const AppSessionSubscription& subscription : subscriptions_->Snapshot()) {
    // The match is by client ID, not by subscription, so a client with two subscriptions gets its
    // own change on neither.
    if (subscription.ClientID == source_client_id) continue;
    slog::Info("sending event", {{"type", type},
                                 {"sourceClientID", source_client_id},
                                 {"subscriberClientID", subscription.ClientID}});
    if (subscription.Channel->TrySend(event)) {
      sent = true;
      continue;
    }
    // A subscriber that does not keep up must not hold up the session.
    if (subscriptions_->Remove(subscription.ID)) {
      slog::Warn("event queue full, subscription ended",
                 {{"clientID", subscription.ClientID}, {"subscriptionID", subscription.ID}});
    }
  }
  if (!sent) {
    slog::Info("no subscribers found for event",
               {{"type", type}, {"sourceClientID", source_client_id}});
  }
}

base::Expected<AppSessionElementResult> AppSessionService::UpdateElement(
    uint64_t session_id, std::string_view client_id, const AppSessionElementUpdate& update) {
  BASE_ASSIGN_OR_RETURN(auto session, app_sessions_->Read(session_id));
  // This read runs without the ordering lock. It supplies the ID and type that ApplyUpdate needs,
  // and ApplyUpdate takes the lock itself for the write.
  auto element =
      session.Read([&](const AppSession& s) { return s.GetElementByID(update.ElementID); });
  if (!element) {
    slog::Debug("update element not found", {{"id", update.ElementID}});
    return base::Fail(element.error());
  }
  auto updated = ApplyUpdate(std::to_string(session_id), client_id, *element, update);
  if (!updated) {
    slog::Debug("update updating error",
                {{"id", element->ID}, {"name", element->Name}, {"error", updated.error()}});
    return base::Fail(updated.error());
  }
  slog::Debug("update element complete", {{"id", updated->ID}, {"name", updated->Name}});
  return AppSessionElementResult{session, std::move(*updated)};
}

// The stored type selects the one value to use; other values in the update are ignored and nothing
// is converted. A number element given only StringValue "5" is refused for its missing value.
// These refusals return before the lock, so they touch neither the store nor the queues.
base::Expected<AppSessionElement> AppSessionService::ApplyUpdate(
    const std::string& session_id, std::string_view client_id, const AppSessionElement& element,
    const AppSessionElementUpdate& update) {
  const std::string id = std::to_string(element.ID);
  auto missing = [&](const char* type) {
    return base::Fail(base::Format("%s element %s update missing value", type, id));
  };
  ElementChange change;
  if (element.Type == "html") {
    if (!update.HTMLValue) return missing("html");
    change = SetValue(&AppSessionElement::HTMLValue, *update.HTMLValue);
  } else if (element.Type == "number") {
    if (!update.NumberValue) return missing("number");
    change = SetValue(&AppSessionElement::NumberValue, *update.NumberValue);
  } else if (element.Type == "slider") {
    if (!update.SliderValue) return missing("slider");
    change = SetValue(&AppSessionElement::SliderValue, *update.SliderValue);
  } else if (element.Type == "string") {
    if (!update.StringValue) return missing("string");
    change = SetValue(&AppSessionElement::StringValue, *update.StringValue);
  } else {
    return base::Fail(base::Format("updating %s element %s is unsupported", element.Type, id));
  }
  // Held over both the store's change and the queuing. Without it, two updates stored as 1 then 2
  // could be queued as 2 then 1, and subscribers would end on a value the store no longer holds.
  std::lock_guard order(subscriptions_->order());
  auto stored = app_sessions_->ChangeElement(element.ID, change);
  if (!stored) return stored;
  // Built from what the store returned, not from `element`, which was read before the lock and may
  // be out of date.
  AppSessionEvent event =
      MakeEvent(session_id, client_id, &AppSessionEvent::UpdatedElement, *stored);
  SendEvent(client_id, event);
  return stored;
}

base::Expected<AppSessionElementResult> AppSessionService::TriggerAction(
    uint64_t session_id, std::string_view client_id, std::string_view action_element_id) {
  BASE_ASSIGN_OR_RETURN(auto session, app_sessions_->Read(session_id));
  BASE_ASSIGN_OR_RETURN(auto element, session.Read([&](const AppSession& s) {
    return s.GetElementByID(action_element_id);
  }));
  if (element.Type != "action") {
    return base::Fail(base::Format("cannot trigger action for element \"%s\" of type \"%s\"",
                                   action_element_id, element.Type));
  }
  slog::Debug("triggering action", {{"triggered action element", action_element_id}});
  AppSessionEvent event = MakeEvent(std::to_string(session_id), client_id,
                                    &AppSessionEvent::TriggeredActionElement, element);
  {
    // Nothing is stored here, yet the lock is needed: it keeps the trigger from landing between
    // another thread's change and the events of that change.
    std::lock_guard order(subscriptions_->order());
    SendEvent(client_id, event);
  }
  return AppSessionElementResult{session, std::move(element)};
}

base::Expected<LiveAppSession> AppSessionService::AddElement(std::string_view client_id,
                                                             const AppSessionElement& element) {
  slog::Debug("client adding element", {{"clientID", client_id}, {"element", element.String()}});
  std::lock_guard order(subscriptions_->order());
  auto numbered = app_sessions_->AddElement(element);
  auto fail = [&](const base::Error& err) {
    slog::Info("error adding element", {{"element", element.String()}, {"error", err}});
    return base::Fail(err);
  };
  if (!numbered) return fail(numbered.error());
  auto session = app_sessions_->Read(numbered->AppSessionID);
  if (!session) return fail(session.error());
  const std::string session_id = std::to_string(numbered->AppSessionID);
  auto send_added = [&](const AppSessionElement& e) {
    AppSessionEvent event = MakeEvent(session_id, client_id, &AppSessionEvent::AddedElement, e);
    SendEvent(client_id, event);
  };
  // The store's result is announced rather than the caller's element, because it carries the
  // assigned IDs. The element goes before its descendants, so a subscriber hears of a parent
  // before its children.
  send_added(*numbered);
  for (const AppSessionElement& child : numbered->GetAllChildren()) send_added(child);
  return session;
}

base::Expected<LiveAppSession> AppSessionService::RemoveElement(std::string_view client_id,
                                                                const AppSessionElement& element) {
  slog::Debug("client removing element", {{"clientID", client_id}, {"element", element.String()}});
  auto fail = [&](const base::Error& err) {
    slog::Info("error removing element", {{"element", element.String()}, {"error", err}});
    return base::Fail(err);
  };
  std::lock_guard order(subscriptions_->order());
  if (auto removed = app_sessions_->RemoveElement(element); !removed) {
    return fail(removed.error());
  }
  auto session = app_sessions_->Read(element.AppSessionID);
  if (!session) return fail(session.error());
  // The entry is gone from the store by now, so the event carries the caller's element. Its
  // AppSessionID must be filled in, as it also selects the session to read.
  AppSessionEvent event = MakeEvent(std::to_string(element.AppSessionID), client_id,
                                    &AppSessionEvent::RemovedElement, element);
  SendEvent(client_id, event);
  return session;
}

base::Expected<LiveAppSession> AppSessionService::RemoveElements(
    std::string_view client_id, const std::vector<AppSessionElement>& elements,
    std::vector<base::Expected<void>>* results) {
  for (const AppSessionElement& element : elements) {
    slog::Debug("client removing element",
                {{"clientID", client_id}, {"element", element.String()}});
  }
  // Taken once for the whole batch. Calling RemoveElement in the loop instead would deadlock on
  // this lock.
  std::lock_guard order(subscriptions_->order());
  *results = app_sessions_->RemoveElements(elements);
  // Empty until the first successful removal. Once filled it holds either the session or the error
  // from reading it, and later elements reuse that outcome without reading again.
  std::optional<base::Expected<LiveAppSession>> session;
  for (size_t i = 0; i < elements.size(); ++i) {
    const AppSessionElement& element = elements[i];
    if (!(*results)[i]) {
      slog::Info("error removing element",
                 {{"element", element.String()}, {"error", (*results)[i].error()}});
      continue;
    }
    if (!session) session = app_sessions_->Read(element.AppSessionID);
    if (!*session) {
      slog::Info("error removing element",
                 {{"element", element.String()}, {"error", session->error()}});
      (*results)[i] = base::Fail(session->error());
      continue;
    }
    AppSessionEvent event = MakeEvent(std::to_string(element.AppSessionID), client_id,
                                      &AppSessionEvent::RemovedElement, element);
    SendEvent(client_id, event);
  }
  // Also the answer for an empty `elements`, since the loop then never fills `session`.
  if (!session) return base::Fail(ErrRemoveNonExistingElement);
  return *session;
}

base::Expected<LiveAppSession> AppSessionService::UpdateElementLabel(
    std::string_view client_id, const AppSessionElement& element) {
  slog::Debug("client updating element label",
              {{"clientID", client_id}, {"element", element.String()}});
  auto fail = [&](const base::Error& err) {
    slog::Info("error updating element label", {{"element", element.String()}, {"error", err}});
    return base::Fail(err);
  };
  std::lock_guard order(subscriptions_->order());
  auto stored =
      app_sessions_->ChangeElement(element.ID, [&](AppSessionElement& e) -> base::Expected<void> {
        e.Label = element.Label;
        return {};
      });
  if (!stored) return fail(stored.error());
  auto session = app_sessions_->Read(element.AppSessionID);
  if (!session) return fail(session.error());
  // The stored entry has the new label with the current values, while the caller's element may
  // hold older ones, so subscribers are sent the former.
  AppSessionEvent event = MakeEvent(std::to_string(element.AppSessionID), client_id,
                                    &AppSessionEvent::UpdatedElement, std::move(*stored));
  SendEvent(client_id, event);
  return session;
}

base::Expected<EventSubscription> AppSessionService::Subscribe(std::stop_token stop,
                                                               std::string_view,
                                                               std::string_view client_id) {
  // The queue gets two owners, the table entry and the handle, so events already queued can still
  // be read after the entry is removed.
  auto queue = std::make_shared<AppSessionEventQueue>(kSubscriptionQueueSize);
  uint64_t id = subscriptions_->NextID(&next_subscription_id_);
  subscriptions_->Add(AppSessionSubscription{id, queue, std::string(client_id)});
  return EventSubscription(subscriptions_, id, std::move(queue), std::move(stop));
}

}  // namespace quorvel::appdevsession
