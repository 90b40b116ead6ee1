#include "internal/appdevsession/difference.h"

#include <set>
#include <string>

#include "slog/slog.h"

namespace quorvel::appdevsession {
namespace {

// The session element at the definition element's path, when it is of the
// same type; one of another type counts as missing, since it is replaced.
std::optional<AppSessionElement> Matching(const AppSession& session,
                                          const AppDefinitionElement& element) {
  auto found = session.GetElementByPath(element.GetPath());
  if (!found || found->Type != element.Type) return std::nullopt;
  return std::move(*found);
}

std::vector<AppSessionElement> GetRemovedElements(const AppDefinition& definition,
                                                  const AppSession& session) {
  std::vector<AppSessionElement> removed;
  std::set<std::string> removed_ids;
  // A parent always comes before its children in the list, so a removed
  // parent is known by the time its children are looked at.
  for (const AppSessionElement& entry : session.Elements) {
    bool parent_removed = entry.ParentID && removed_ids.contains(*entry.ParentID);
    auto found = definition.GetElementByPath(session.GetPath(entry));
    if (parent_removed || !found || (*found)->Type != entry.Type) {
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
