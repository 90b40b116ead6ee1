/*
 * Keeps one session in memory and applies every change to its flat element list. A change takes
 * the exclusive lock, edits the list, brings the session's lookup tables into line with it and
 * raises the change count before the lock is released, so readers under the shared lock never meet
 * a list and tables that disagree. Element IDs come from a counter that nothing here sets back,
 * not even a second Create, so an ID that was removed is not given out again.
 */
#include "internal/appdevsession/repository.h"

#include <stdexcept>

namespace quorvel::appdevsession {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what makes this one visible elsewhere.
const char kElementDoesNotExist[] = "tool session element does not exist";

InMemoryAppSessionRepository::InMemoryAppSessionRepository()
    : guarded_(std::make_shared<GuardedAppSession>()) {}

// Needs the exclusive lock, since it advances the shared counter. The element's own ParentID and
// AppSessionID are left as they came, and the session ID is handed down from level to level. With
// the counter at 0, a root with children p and q, where p has a child r, gets 0, p 1, r 2 and q 3.
void InMemoryAppSessionRepository::Number(AppSessionElement& element) {
  // The nested lists may be shared with the caller's copy, so each level is
  // built anew: an element is numbered when it is entered (pre-order) and
  // gets its numbered children when it is left. No recursion: a definition
  // may nest a thousand levels.
  struct Level {
    AppSessionElement built;  // numbered, its children still the old ones
    std::vector<AppSessionElement> children;
    size_t next = 0;
  };
  std::vector<Level> stack;
  auto enter = [&](AppSessionElement e) {
    e.ID = next_element_id_++;
    stack.push_back(Level{std::move(e), {}, 0});
    stack.back().children.reserve(stack.back().built.Elements.size());
  };
  enter(std::move(element));
  for (;;) {
    // Fetched anew in every round, because entering a child may reallocate the stack and leave an
    // earlier reference dangling.
    Level& level = stack.back();
    if (level.next < level.built.Elements.size()) {
      AppSessionElement child = level.built.Elements[level.next++];
      // The parent already has its final ID here, because it was numbered on entry.
      child.ParentID = std::to_string(level.built.ID);
      child.AppSessionID = level.built.AppSessionID;
      enter(std::move(child));
      continue;
    }
    AppSessionElement done = std::move(level.built);
    // Without finished children the old list was empty too, so it can stay.
    if (!level.children.empty()) done.Elements = std::move(level.children);
    stack.pop_back();
    if (stack.empty()) {
      element = std::move(done);
      return;
    }
    stack.back().children.push_back(std::move(done));
  }
}

// FindByID gives a const pointer, but the session it points into is not const, so the cast permits
// writing. The result is null for an unknown ID, and holds only until the list grows, shrinks or
// is replaced.
AppSessionElement* InMemoryAppSessionRepository::Find(uint64_t id) {
  return const_cast<AppSessionElement*>(guarded_->session.FindByID(id));
}

void InMemoryAppSessionRepository::Changed() {
  guarded_->session.Reindex();
  ++guarded_->changes;
}

// The entry must be a reference into the list itself, not a copy: its position is worked out from
// its address. The former content is passed along because the list no longer has it.
void InMemoryAppSessionRepository::Replaced(const AppSessionElement& entry,
                                            const AppSessionElement& before) {
  const auto& list = guarded_->session.Elements;
  guarded_->session.IndexReplaced(static_cast<size_t>(&entry - list.data()), before);
  ++guarded_->changes;
}

base::Expected<LiveAppSession> InMemoryAppSessionRepository::Create(
    const AppDefinition& definition) {
  // Built before the lock is taken, so readers are not held up meanwhile.
  AppSession session = definition.CreateSession();
  std::unique_lock lock(guarded_->mu);
  for (AppSessionElement& root : session.Elements) Number(root);
  // Collected after numbering, so that the flat copies carry their IDs, and into a separate
  // vector, because the insertion below may reallocate the list the roots live in.
  std::vector<AppSessionElement> descendants = session.GetAllChildren();
  session.Elements.insert(session.Elements.end(), std::make_move_iterator(descendants.begin()),
                          std::make_move_iterator(descendants.end()));
  // Replaced in place, so that every holder of the live session sees it.
  guarded_->session = std::move(session);
  created_ = true;
  Changed();
  return LiveAppSession(guarded_);
}

base::Expected<void> InMemoryAppSessionRepository::Delete(uint64_t) {
  throw std::logic_error("not implemented");
}

base::Expected<LiveAppSession> InMemoryAppSessionRepository::Read(uint64_t) {
  std::shared_lock lock(guarded_->mu);
  if (!created_) return base::Fail(ErrSessionNotCreated);
  return LiveAppSession(guarded_);
}

base::Expected<AppSessionElement> InMemoryAppSessionRepository::AddElement(
    const AppSessionElement& element) {
  AppSessionElement numbered = element;
  std::unique_lock lock(guarded_->mu);
  // Numbering comes before the append, so the flat entries and the returned element carry the same
  // IDs.
  Number(numbered);
  auto& list = guarded_->session.Elements;
  // Marks where the new entries begin: with four entries and an element with one child, positions
  // 4 and 5 are the ones to index.
  const size_t first = list.size();
  list.push_back(numbered);
  numbered.AppendAllChildren(&list);
  guarded_->session.IndexAppended(first);
  ++guarded_->changes;
  return numbered;
}

base::Expected<void> InMemoryAppSessionRepository::UpdateElement(const AppSessionElement& element) {
  std::unique_lock lock(guarded_->mu);
  AppSessionElement* entry = Find(element.ID);
  if (entry == nullptr) return base::Fail(kElementDoesNotExist);
  // The old content is moved out before it is overwritten, since Replaced needs both states.
  AppSessionElement before = std::move(*entry);
  *entry = element;
  Replaced(*entry, before);
  return {};
}

base::Expected<AppSessionElement> InMemoryAppSessionRepository::ChangeElement(
    uint64_t id, const ElementChange& change) {
  std::unique_lock lock(guarded_->mu);
  AppSessionElement* entry = Find(id);
  if (entry == nullptr) return base::Fail(kElementDoesNotExist);
  // The change works on a copy, so an error that leaves through BASE_TRY has not touched the
  // stored entry. It runs under the exclusive lock and must not call back into this store or a
  // LiveAppSession of it: the mutex is not recursive.
  AppSessionElement changed = *entry;
  BASE_TRY(change(changed));
  AppSessionElement before = std::move(*entry);
  *entry = changed;
  Replaced(*entry, before);
  return changed;
}

base::Expected<void> InMemoryAppSessionRepository::RemoveElement(const AppSessionElement& element) {
  std::unique_lock lock(guarded_->mu);
  // IDs in the list are unique: the store gives each one once.
  AppSessionElement* entry = Find(element.ID);
  if (entry == nullptr) return base::Fail(ErrRemoveNonExistingElement);
  auto& list = guarded_->session.Elements;
  // Worked out before the erase, which invalidates the pointer.
  const size_t position = static_cast<size_t>(entry - list.data());
  AppSessionElement removed = std::move(*entry);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  guarded_->session.IndexRemoved(position, removed);
  ++guarded_->changes;
  return {};
}

std::vector<base::Expected<void>> AppSessionRepository::RemoveElements(
    const std::vector<AppSessionElement>& elements) {
  std::vector<base::Expected<void>> results;
  results.reserve(elements.size());
  for (const AppSessionElement& element : elements) results.push_back(RemoveElement(element));
  return results;
}

std::vector<base::Expected<void>> InMemoryAppSessionRepository::RemoveElements(
    const std::vector<AppSessionElement>& elements) {
  std::vector<base::Expected<void>> results;
  results.reserve(elements.size());
  std::unique_lock lock(guarded_->mu);
  auto& list = guarded_->session.Elements;
  // Marked first and dropped in one sweep that keeps the order of the rest;
  // an entry marked already is gone for a later element with its ID.
  std::vector<bool> gone(list.size(), false);
  size_t marked = 0;
  for (const AppSessionElement& element : elements) {
    AppSessionElement* entry = Find(element.ID);
    size_t position = entry == nullptr ? 0 : static_cast<size_t>(entry - list.data());
    // The null test comes first, so the placeholder position 0 is never looked up. An ID given
    // twice succeeds once and fails the second time, as it would one by one.
    if (entry == nullptr || gone[position]) {
      results.push_back(base::Fail(ErrRemoveNonExistingElement));
      continue;
    }
    gone[position] = true;
    ++marked;
    results.emplace_back();
  }
  // With nothing removed, the change count stays as it is.
  if (marked == 0) return results;
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (gone[i]) continue;
    // Entries move down over the gaps. With positions 1 and 3 of five marked, 2 moves to 1 and 4
    // to 2, and the tail from 3 is erased. The test avoids moving an entry onto itself.
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  // Positions have shifted throughout the list, so the tables are rebuilt once instead of once per
  // removed entry.
  Changed();
  return results;
}

}  // namespace quorvel::appdevsession
