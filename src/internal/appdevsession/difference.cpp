#include "internal/appdevsession/difference.h"

#include <set>
#include <string>

#include "slog/slog.h"

namespace quorvel::appdevsession {
namespace {

// The session element at the definition element's path that is of its
// type: the path to its parent leads as the session's lookup does, and the
// first entry of the name under that parent and of that type is taken. An
// entry of another type counts as missing, since it is replaced; one of the
// same name and type further on still counts.
std::optional<AppSessionElement> Matching(const AppSession& session,
                                          const AppDefinitionElement& element) {
  std::optional<std::string> parent_id;
  if (element.Parent != nullptr) {
    auto parent = session.GetElementByPath(element.Parent->GetPath());
    if (!parent) return std::nullopt;
    parent_id = std::to_string(parent->ID);
  }
  for (const AppSessionElement& entry : session.Elements) {
    if (entry.Name == element.Name && entry.ParentID == parent_id && entry.Type == element.Type) {
      return entry;
    }
  }
  return std::nullopt;
}

// Whether the definition still holds the entry: its path is found, and the
// element found, or one of the same name beside it, is of the entry's type.
bool Kept(const AppDefinition& definition, const AppSession& session,
          const AppSessionElement& entry) {
  auto found = definition.GetElementByPath(session.GetPath(entry));
  if (!found) return false;
  const AppDefinitionElement* parent = (*found)->Parent;
  const std::vector<AppDefinitionElement>& list =
      parent != nullptr ? parent->Elements : definition.Elements;
  for (const AppDefinitionElement& element : list) {
    if (element.Name == entry.Name && element.Type == entry.Type) return true;
  }
  return false;
}

std::vector<AppSessionElement> GetRemovedElements(const AppDefinition& definition,
                                                  const AppSession& session) {
  std::vector<AppSessionElement> removed;
  std::set<std::string> removed_ids;
  // A parent always comes before its children in the list, so a removed
  // parent is known by the time its children are looked at.
  for (const AppSessionElement& entry : session.Elements) {
    bool parent_removed = entry.ParentID && removed_ids.contains(*entry.ParentID);
    if (parent_removed || !Kept(definition, session, entry)) {
      removed_ids.insert(std::to_string(entry.ID));
      removed.push_back(entry);
    }
  }
  return removed;
}

void GetAddedElementsFromElement(const AppSession& session, const AppDefinitionElement& element,
                                 std::vector<AppSessionElement>* added) {
  if (Matching(session, element)) {
    // Only a container's children become session elements.
    if (element.Type != "container") return;
    for (const AppDefinitionElement& child : element.Elements) {
      GetAddedElementsFromElement(session, child, added);
    }
    return;
  }
  auto created = element.CreateSessionElement();
  if (!created) {
    slog::Info("could not create new added element", {{"error", created.error()}});
    return;
  }
  if (element.Parent != nullptr) {
    if (auto parent = session.GetElementByPath(element.Parent->GetPath())) {
      created->ParentID = std::to_string(parent->ID);
    }
  }
  created->AppSessionID = session.ID;
  added->push_back(std::move(*created));
}

void GetUpdatedElementsFromElement(const AppSession& session, const AppDefinitionElement& element,
                                   std::vector<AppSessionElement>* updated) {
  auto found = Matching(session, element);
  if (!found) return;
  if (found->Label != element.Label) {
    found->Label = element.Label;
    updated->push_back(std::move(*found));
  }
  for (const AppDefinitionElement& child : element.Elements) {
    GetUpdatedElementsFromElement(session, child, updated);
  }
}

}  // namespace

AppSessionDifference GetAppSessionDifference(const AppDefinition& definition,
                                             const AppSession& session) {
  AppSessionDifference diff;
  for (const AppDefinitionElement& root : definition.Elements) {
    GetAddedElementsFromElement(session, root, &diff.Added);
  }
  diff.Removed = GetRemovedElements(definition, session);
  for (const AppDefinitionElement& root : definition.Elements) {
    GetUpdatedElementsFromElement(session, root, &diff.Updated);
  }
  return diff;
}

}  // namespace quorvel::appdevsession
