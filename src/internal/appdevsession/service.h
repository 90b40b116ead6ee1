// The session service: the one place where the live session changes while
// the app runs, and the place that tells the subscribed clients about it.
// A change is announced to every subscriber but the client that made it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/session.h"

namespace quorvel::appdevsession {

// The client ID of the changes that a reload of the app makes.
inline constexpr char kServerClientID[] = "server";

// Room for events in each subscriber's queue; a subscriber whose queue is
// full when an event comes is unsubscribed rather than waited for.
inline constexpr size_t kSubscriptionQueueSize = 100;

// One change of the session. Exactly one element is set; it is a copy made
// for the event that nobody changes after it is sent.
struct AppSessionEvent {
  std::string AppSessionID;
  std::string SourceClientID;
  std::shared_ptr<const AppSessionElement> UpdatedElement;
  std::shared_ptr<const AppSessionElement> TriggeredActionElement;
  std::shared_ptr<const AppSessionElement> AddedElement;
  std::shared_ptr<const AppSessionElement> RemovedElement;

  // "UpdatedElement", "TriggeredActionElement", "AddedElement",
  // "RemovedElement" by the first element set, else "Unknown".
  std::string Type() const;
};

using AppSessionEventQueue = base::Channel<AppSessionEvent>;

struct AppSessionElementUpdate {
  std::string ElementID;
  std::optional<std::string> StringValue;
  std::optional<double> NumberValue;
  std::optional<std::string> HTMLValue;
  std::optional<double> SliderValue;
};

struct AppSessionElementResult {
  LiveAppSession Session;
  AppSessionElement Element;
};

struct AppSessionSubscription {
  uint64_t ID = 0;
  std::shared_ptr<AppSessionEventQueue> Channel;
  std::string ClientID;
};

// The subscription table with its lock, shared by every copy of the service.
class SubscriptionTable;

// A live subscription, as Subscribe hands it out. It ends when the stop
// token given to Subscribe is stopped, when the handle is destroyed, or when
// the service finds its queue full; its queue is then closed, so a reader
// sees the end once it has taken the events queued before.
class EventSubscription {
 public:
  EventSubscription(EventSubscription&&) noexcept;
  EventSubscription& operator=(EventSubscription&&) noexcept;
  ~EventSubscription();

  uint64_t ID() const { return id_; }
  AppSessionEventQueue& Events() { return *queue_; }

 private:
  friend class AppSessionService;
  EventSubscription(std::shared_ptr<SubscriptionTable> table, uint64_t id,
                    std::shared_ptr<AppSessionEventQueue> queue, std::stop_token stop);
  void End();

  std::shared_ptr<SubscriptionTable> table_;
  uint64_t id_ = 0;
  std::shared_ptr<AppSessionEventQueue> queue_;
  struct StopHook;
  std::unique_ptr<StopHook> on_stop_;
};

// Copies share the subscription table and the store; each copy numbers the
// subscriptions made through it.
class AppSessionService {
 public:
  // Adds the element with its descendants; announces each, in pre-order.
  base::Expected<LiveAppSession> AddElement(std::string_view client_id,
                                            const AppSessionElement& element);
  // Removes the element's own entry and announces it.
  base::Expected<LiveAppSession> RemoveElement(std::string_view client_id,
                                               const AppSessionElement& element);
  // What RemoveElement of each in turn does, in one change of the list: the
  // same events in the same order, and each one's outcome in `results`
  // (same size as `elements`). The session, unless none was removed.
  base::Expected<LiveAppSession> RemoveElements(std::string_view client_id,
                                                const std::vector<AppSessionElement>& elements,
                                                std::vector<base::Expected<void>>* results);
  // Subscribes client_id to the session's events until stop is requested.
  base::Expected<EventSubscription> Subscribe(std::stop_token stop, std::string_view session_id,
                                              std::string_view client_id);
  // Announces that a client pressed an action; nothing in the session changes.
  base::Expected<AppSessionElementResult> TriggerAction(uint64_t session_id,
                                                        std::string_view client_id,
                                                        std::string_view action_element_id);
  // Sets the one value that the element's type takes.
  base::Expected<AppSessionElementResult> UpdateElement(uint64_t session_id,
                                                        std::string_view client_id,
                                                        const AppSessionElementUpdate& update);
  // Stores the element's label on its entry, keeping the entry's values.
  base::Expected<LiveAppSession> UpdateElementLabel(std::string_view client_id,
                                                    const AppSessionElement& element);

 private:
  friend AppSessionService NewAppSessionService(AppSessionRepository& store);
  AppSessionService(std::shared_ptr<SubscriptionTable> subscriptions, AppSessionRepository* store)
      : subscriptions_(std::move(subscriptions)), app_sessions_(store) {}

  base::Expected<AppSessionElement> ApplyUpdate(const std::string& session_id,
                                                std::string_view client_id,
                                                const AppSessionElement& element,
                                                const AppSessionElementUpdate& update);
  void SendEvent(std::string_view source_client_id, const AppSessionEvent& event);

  std::shared_ptr<SubscriptionTable> subscriptions_;
  uint64_t next_subscription_id_ = 0;  // changed under the table's lock
  AppSessionRepository* app_sessions_;
};

AppSessionService NewAppSessionService(AppSessionRepository& store);

}  // namespace quorvel::appdevsession
