#include "internal/appdevsession/repository.h"

#include <stdexcept>

namespace quorvel::appdevsession {

const char kElementDoesNotExist[] = "tool session element does not exist";

InMemoryAppSessionRepository::InMemoryAppSessionRepository()
    : guarded_(std::make_shared<GuardedAppSession>()) {}

void InMemoryAppSessionRepository::Number(AppSessionElement& element) {
  element.ID = next_element_id_++;
  for (AppSessionElement& child : element.Elements) {
    child.ParentID = std::to_string(element.ID);
    child.AppSessionID = element.AppSessionID;
    Number(child);
  }
}

AppSessionElement* InMemoryAppSessionRepository::Find(uint64_t id) {
  for (AppSessionElement& element : guarded_->session.Elements) {
    if (element.ID == id) return &element;
  }
  return nullptr;
}

base::Expected<LiveAppSession> InMemoryAppSessionRepository::Create(
    const AppDefinition& definition) {
  AppSession session = definition.CreateSession();
  std::unique_lock lock(guarded_->mu);
  for (AppSessionElement& root : session.Elements) Number(root);
  std::vector<AppSessionElement> descendants = session.GetAllChildren();
  session.Elements.insert(session.Elements.end(), std::make_move_iterator(descendants.begin()),
                          std::make_move_iterator(descendants.end()));
  // Replaced in place, so that every holder of the live session sees it.
  guarded_->session = std::move(session);
  created_ = true;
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
  Number(numbered);
  auto& list = guarded_->session.Elements;
  list.push_back(numbered);
  for (AppSessionElement& child : numbered.GetAllChildren()) list.push_back(std::move(child));
  return numbered;
}

base::Expected<void> InMemoryAppSessionRepository::UpdateElement(const AppSessionElement& element) {
  std::unique_lock lock(guarded_->mu);
  AppSessionElement* entry = Find(element.ID);
  if (entry == nullptr) return base::Fail(kElementDoesNotExist);
  *entry = element;
  return {};
}

base::Expected<AppSessionElement> InMemoryAppSessionRepository::ChangeElement(
    uint64_t id, const ElementChange& change) {
  std::unique_lock lock(guarded_->mu);
  AppSessionElement* entry = Find(id);
  if (entry == nullptr) return base::Fail(kElementDoesNotExist);
  AppSessionElement changed = *entry;
  BASE_TRY(change(changed));
  *entry = changed;
  return changed;
}

base::Expected<void> InMemoryAppSessionRepository::RemoveElement(const AppSessionElement& element) {
  std::unique_lock lock(guarded_->mu);
  auto& list = guarded_->session.Elements;
  auto removed =
      std::erase_if(list, [&](const AppSessionElement& e) { return e.ID == element.ID; });
  if (removed == 0) return base::Fail(ErrRemoveNonExistingElement);
  return {};
}

}  // namespace quorvel::appdevsession
