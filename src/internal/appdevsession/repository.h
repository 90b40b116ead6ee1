// The session store: one live session, its flat element list and the
// element counter, under one reader/writer lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/appdevsession/definition.h"
#include "internal/appdevsession/session.h"

namespace quorvel::appdevsession {

// A session with the lock that guards it.
struct GuardedAppSession {
  mutable std::shared_mutex mu;
  AppSession session;
  // Counts the changes of the session, Create included: a reader that saw
  // the same count saw the same session.
  uint64_t changes = 0;
};

// The live session as a store hands it out: every holder sees the current
// list, and reads it under the store's shared lock. Nothing of the list
// leaves the lock except as a copy.
class LiveAppSession {
 public:
  explicit LiveAppSession(std::shared_ptr<const GuardedAppSession> guarded)
      : guarded_(std::move(guarded)) {}

  // Calls f with the session while the shared lock is held; f must not keep
  // a reference into it.
  template <typename F>
  decltype(auto) Read(F&& f) const {
    std::shared_lock lock(guarded_->mu);
    return std::forward<F>(f)(guarded_->session);
  }
  // Calls f with the session and its change count under the shared lock.
  template <typename F>
  decltype(auto) ReadCounted(F&& f) const {
    std::shared_lock lock(guarded_->mu);
    return std::forward<F>(f)(guarded_->session, guarded_->changes);
  }
  AppSession Copy() const {
    return Read([](const AppSession& s) { return s; });
  }
  uint64_t ID() const {
    return Read([](const AppSession& s) { return s.ID; });
  }

 private:
  std::shared_ptr<const GuardedAppSession> guarded_;
};

// Sets fields of the stored entry; an error leaves the entry unchanged.
using ElementChange = std::function<base::Expected<void>(AppSessionElement&)>;

class AppSessionRepository {
 public:
  virtual ~AppSessionRepository() = default;
  // Numbers the element and its descendants and appends them; gives the
  // numbered element.
  virtual base::Expected<AppSessionElement> AddElement(const AppSessionElement& element) = 0;
  virtual base::Expected<LiveAppSession> Create(const AppDefinition& definition) = 0;
  virtual base::Expected<void> Delete(uint64_t session_id) = 0;
  virtual base::Expected<LiveAppSession> Read(uint64_t session_id) = 0;
  // Removes the element's own entry; its descendants stay.
  virtual base::Expected<void> RemoveElement(const AppSessionElement& element) = 0;
  // Removes the entries of all of them, with the outcome RemoveElement would
  // have for each one after another, in their order. This one removes them
  // one by one.
  virtual std::vector<base::Expected<void>> RemoveElements(
      const std::vector<AppSessionElement>& elements);
  // Replaces the whole entry with the element's ID.
  virtual base::Expected<void> UpdateElement(const AppSessionElement& element) = 0;
  // A one-step change of the entry with that ID, made under the exclusive
  // lock so that two changes of one entry never undo each other; gives a
  // copy of the entry as written.
  virtual base::Expected<AppSessionElement> ChangeElement(uint64_t id,
                                                          const ElementChange& change) = 0;
};

// The one store: a single session kept in memory for the life of the
// process.
class InMemoryAppSessionRepository : public AppSessionRepository {
 public:
  InMemoryAppSessionRepository();
  InMemoryAppSessionRepository(const InMemoryAppSessionRepository&) = delete;
  InMemoryAppSessionRepository& operator=(const InMemoryAppSessionRepository&) = delete;

  base::Expected<AppSessionElement> AddElement(const AppSessionElement& element) override;
  // Numbers the roots and their descendants in pre-order and lists the
  // roots first, then the descendants of each root in turn. Never fails.
  base::Expected<LiveAppSession> Create(const AppDefinition& definition) override;
  // Not supported: a programming error.
  base::Expected<void> Delete(uint64_t session_id) override;
  // The session whatever ID is asked for; ErrSessionNotCreated before Create.
  base::Expected<LiveAppSession> Read(uint64_t session_id) override;
  base::Expected<void> RemoveElement(const AppSessionElement& element) override;
  // In one pass over the list and one change of the session, whatever their
  // number: removing a large part of the list costs what the list does.
  std::vector<base::Expected<void>> RemoveElements(
      const std::vector<AppSessionElement>& elements) override;
  base::Expected<void> UpdateElement(const AppSessionElement& element) override;
  base::Expected<AppSessionElement> ChangeElement(uint64_t id,
                                                  const ElementChange& change) override;

 private:
  // Gives the element and its nested descendants the next IDs, pre-order.
  void Number(AppSessionElement& element);
  AppSessionElement* Find(uint64_t id);
  // After a change of the list, under the exclusive lock: the list made
  // anew, or one entry replaced.
  void Changed();
  void Replaced(const AppSessionElement& entry, const AppSessionElement& before);

  std::shared_ptr<GuardedAppSession> guarded_;
  bool created_ = false;          // guarded by guarded_->mu
  uint64_t next_element_id_ = 0;  // guarded by guarded_->mu
};

// The error of a change to an entry that is not in the list.
extern const char kElementDoesNotExist[];  // "tool session element does not exist"

}  // namespace quorvel::appdevsession
