// What a reload of the app changes in the live session: elements to add, to
// remove and to relabel, matched by their paths of names.
#pragma once

#include <vector>

#include "internal/appdevsession/definition.h"
#include "internal/appdevsession/session.h"

namespace quorvel::appdevsession {

struct AppSessionDifference {
  // New elements, unnumbered, depth first in the definition's order; a new
  // container carries its children nested.
  std::vector<AppSessionElement> Added;
  // Copies of entries, in the session's list order.
  std::vector<AppSessionElement> Removed;
  // Copies of entries with the new label, depth first in the definition's order.
  std::vector<AppSessionElement> Updated;
};

// Only additions, removals and labels count: values, defaults and bounds of
// the session stay. An element whose type changed is removed and added
// anew, and so is everything below an element that is removed.
AppSessionDifference GetAppSessionDifference(const AppDefinition& definition,
                                             const AppSession& session);

}  // namespace quorvel::appdevsession
