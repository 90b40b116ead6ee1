#include "internal/appdevsession/difference.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "slog/slog.h"

namespace quorvel::appdevsession {
namespace {

using DefinitionList = std::vector<AppDefinitionElement>;

// A key of a few texts; the separator cannot occur in a parent's digits,
// and names and types are compared whole by joining each with its length.
std::string Key(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view part : parts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

std::string ListKey(const void* list) { return std::to_string(reinterpret_cast<uintptr_t>(list)); }

// The lookups of one difference, each answered from tables built once, so
// that the difference is linear in the elements of both sides.
class Lookups {
 public:
  Lookups(const AppDefinition& definition, const AppSession& session)
      : definition_(definition), session_(session) {
    std::vector<const DefinitionList*> lists{&definition.Elements};
    while (!lists.empty()) {
      const DefinitionList* list = lists.back();
      lists.pop_back();
      const std::string at = ListKey(list);
      for (const AppDefinitionElement& element : *list) {
        last_by_name_[Key({at, element.Name})] = &element;
        name_and_type_.insert(Key({at, element.Name, element.Type}));
        if (!element.Elements.empty()) lists.push_back(&element.Elements);
      }
    }
    for (size_t i = 0; i < session.Elements.size(); ++i) {
      const AppSessionElement& entry = session.Elements[i];
      by_parent_name_type_.emplace(
          Key({entry.ParentID ? *entry.ParentID : "-", entry.Name, entry.Type}), &entry);
    }
  }

  // The session lookup of a name under a parent found before (none: roots).
  const AppSessionElement* Child(const AppSessionElement* parent, const std::string& name) const {
    return session_.GetElementByNameAndParent(name, parent);
  }

  // The first entry of that name and type under the parent.
  const AppSessionElement* OfType(const AppSessionElement* parent,
                                  const AppDefinitionElement& element) const {
    std::string parent_id = parent != nullptr ? std::to_string(parent->ID) : "-";
    auto it = by_parent_name_type_.find(Key({parent_id, element.Name, element.Type}));
    return it == by_parent_name_type_.end() ? nullptr : it->second;
  }

  // Whether the definition still holds the entry: its path is found, and the
  // element found, or one of the same name beside it, is of the entry's type.
  bool Kept(const AppSessionElement& entry) {
    const PathState& state = StateOf(entry);
    if (state.failed || state.result == nullptr) return false;
    const AppDefinitionElement* parent = state.result->Parent;
    const DefinitionList& list = parent != nullptr ? parent->Elements : definition_.Elements;
    return name_and_type_.contains(Key({ListKey(&list), entry.Name, entry.Type}));
  }

 private:
  // How far the definition's path lookup has come after some names: the
  // list for the next name and the element matched last.
  struct PathState {
    const DefinitionList* list = nullptr;
    const AppDefinitionElement* result = nullptr;
    bool failed = false;
  };

  // One step of the definition's path lookup: the last element of that
  // name in the list matches; a container leads into its children.
  PathState Step(const PathState& from, const std::string& name) const {
    if (from.failed) return from;
    auto it = last_by_name_.find(Key({ListKey(from.list), name}));
    if (it == last_by_name_.end()) return PathState{nullptr, nullptr, true};
    const AppDefinitionElement* match = it->second;
    return PathState{match->Type == "container" ? &match->Elements : from.list, match, false};
  }

  // The lookup of the entry's session path (GetPath) in the definition,
  // kept per entry: an entry's path is its parent's and its own name.
  const PathState& StateOf(const AppSessionElement& entry) {
    std::vector<const AppSessionElement*> chain{&entry};
    // The walk stops at a parent that is gone, at one already known, and
    // after as many steps as the list has entries (a list that breaks the
    // rule that parents come first).
    for (size_t steps = 0; steps < session_.Elements.size(); ++steps) {
      const AppSessionElement* current = chain.back();
      if (states_.contains(current) || !current->ParentID) break;
      const AppSessionElement* parent = session_.FindByID(*current->ParentID);
      if (parent == nullptr) break;
      chain.push_back(parent);
    }
    PathState state{&definition_.Elements, nullptr, false};
    size_t start = chain.size();
    if (auto it = states_.find(chain.back()); it != states_.end()) {
      state = it->second;
      --start;
    }
    for (size_t i = start; i-- > 0;) {
      state = Step(state, chain[i]->Name);
      states_.emplace(chain[i], state);
    }
    return states_.at(&entry);
  }

  const AppDefinition& definition_;
  const AppSession& session_;
  std::unordered_map<std::string, const AppDefinitionElement*> last_by_name_;
  std::unordered_set<std::string> name_and_type_;
  std::unordered_map<std::string, const AppSessionElement*> by_parent_name_type_;
  std::unordered_map<const AppSessionElement*, PathState> states_;
};

// A definition element to look at, with the session element that its
// parent's path leads to (none for a root, or when that path is not found).
struct Visit {
  const AppDefinitionElement* element;
  const AppSessionElement* parent_found;
  bool parent_missing;  // the element has a parent whose path is not found
};

// Calls f(visit, found along the path, matching of the same type) for the
// definition's elements depth first, in order; f says whether to go into
// the element's children.
template <typename F>
void Walk(const AppDefinition& definition, const Lookups& lookups, F&& f) {
  std::vector<Visit> stack;
  for (auto it = definition.Elements.rbegin(); it != definition.Elements.rend(); ++it) {
    stack.push_back({&*it, nullptr, false});
  }
  while (!stack.empty()) {
    Visit visit = stack.back();
    stack.pop_back();
    const AppDefinitionElement& element = *visit.element;
    const AppSessionElement* found =
        visit.parent_missing ? nullptr : lookups.Child(visit.parent_found, element.Name);
    const AppSessionElement* matching =
        visit.parent_missing ? nullptr : lookups.OfType(visit.parent_found, element);
    if (!f(visit, matching)) continue;
    for (auto it = element.Elements.rbegin(); it != element.Elements.rend(); ++it) {
      stack.push_back({&*it, found, found == nullptr});
    }
  }
}

}  // namespace

AppSessionDifference GetAppSessionDifference(const AppDefinition& definition,
                                             const AppSession& session) {
  AppSessionDifference diff;
  Lookups lookups(definition, session);
  // An entry of another type counts as missing, since it is replaced; one
  // of the same name and type further on still counts.
  Walk(definition, lookups, [&](const Visit& visit, const AppSessionElement* matching) {
    const AppDefinitionElement& element = *visit.element;
    // Only a container's children become session elements.
    if (matching != nullptr) return element.Type == "container";
    auto created = element.CreateSessionElement();
    if (!created) {
      slog::Info("could not create new added element", {{"error", created.error()}});
      return false;
    }
    if (element.Parent != nullptr && visit.parent_found != nullptr) {
      created->ParentID = std::to_string(visit.parent_found->ID);
    }
    created->AppSessionID = session.ID;
    diff.Added.push_back(std::move(*created));
    return false;
  });

  std::unordered_set<std::string> removed_ids;
  // A parent always comes before its children in the list, so a removed
  // parent is known by the time its children are looked at.
  for (const AppSessionElement& entry : session.Elements) {
    bool parent_removed = entry.ParentID && removed_ids.contains(*entry.ParentID);
    if (parent_removed || !lookups.Kept(entry)) {
      removed_ids.insert(std::to_string(entry.ID));
      diff.Removed.push_back(entry);
    }
  }

  Walk(definition, lookups, [&](const Visit& visit, const AppSessionElement* matching) {
    if (matching == nullptr) return false;
    if (matching->Label != visit.element->Label) {
      AppSessionElement copy = *matching;
      copy.Label = visit.element->Label;
      diff.Updated.push_back(std::move(copy));
    }
    return true;
  });
  return diff;
}

}  // namespace quorvel::appdevsession
