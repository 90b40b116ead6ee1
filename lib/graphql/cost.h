// The cost of an operation, reckoned from its document before it runs: what
// its answer may take to make, as far as the document alone can tell.
#pragma once

#include <cstdint>

#include "graphql/ast.h"

namespace gqlserver {

struct CostLimits {
  // The most an operation may cost; 0: no limit.
  uint64_t max = 0;
  // Entries a list is taken to have: each list level a field's type has
  // multiplies the cost of the field's selection by this.
  uint64_t list_factor = 10;
};

// The cost of `op` (a validated operation of `doc`): each field selected
// counts 1 plus the cost of its selection, times list_factor per list level
// of its type; fragments count where they are spread, each type condition
// as if it applied, and @skip and @include are not looked at, so the cost
// bounds every answer the document can give to the counted entries. The
// count stops once it passes limits.max (when set); it never overflows.
uint64_t OperationCost(const QueryDocument& doc, const OperationDefinition& op,
                       const CostLimits& limits);

}  // namespace gqlserver
