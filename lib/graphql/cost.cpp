/*
 * Estimates an operation's cost: one per field, with what lies under a list field multiplied by
 * list_factor. OperationCost runs a Counter whose Of, Field and Fragment call each other down the
 * selections. Sums and products stop at the largest uint64_t, so a huge query does not wrap round
 * to a small cost.
 */
#include "graphql/cost.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace gqlserver {

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// Compares before adding, as the sum itself could wrap.
uint64_t Add(uint64_t a, uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }
uint64_t Mul(uint64_t a, uint64_t b) { return a != 0 && b > kSaturated / a ? kSaturated : a * b; }

class Counter {
 public:
  Counter(const QueryDocument& doc, const CostLimits& limits)
      : doc_(doc), limits_(limits), stop_(limits.max > 0 ? limits.max : kSaturated) {}

  uint64_t Of(const SelectionSet& set) {
    uint64_t cost = 0;
    for (const Selection* s : set) {
      // Past the limit the exact cost no longer matters, so the result may be a partial sum above
      // max. With max 0, stop_ is the largest value and the loop does not break early.
      if (cost > stop_) break;
      switch (s->kind) {
        case SelectionKind::kField:
          cost = Add(cost, Field(*static_cast<const struct Field*>(s)));
          break;
        case SelectionKind::kInlineFragment:
          cost = Add(cost, Of(static_cast<const InlineFragment*>(s)->selection_set));
          break;
        case SelectionKind::kFragmentSpread:
          cost = Add(cost, Fragment(*static_cast<const FragmentSpread*>(s)));
          break;
      }
    }
    return cost;
  }

 private:
  uint64_t Field(const struct Field& f) {
    // A field without sub-selections costs one even when its type is a list.
    if (f.selection_set.empty()) return 1;
    uint64_t inner = Of(f.selection_set);
    if (f.definition != nullptr) {
      // Each list level multiplies: with a list_factor of 10, three leaf fields under a list of
      // lists cost 1 + 3 * 10 * 10 = 301.
      for (const Type* t = f.definition->type; t != nullptr && t->IsList(); t = t->elem) {
        inner = Mul(inner, limits_.list_factor);
      }
    }
    return Add(1, inner);
  }

  // A fragment costs the same wherever it is spread: counted once.
  uint64_t Fragment(const FragmentSpread& spread) {
    const FragmentDefinition* def =
        spread.fragment != nullptr ? spread.fragment : doc_.GetFragment(spread.name);
    if (def == nullptr) return 0;
    if (auto it = fragments_.find(def); it != fragments_.end()) return it->second;
    uint64_t cost = Of(def->selection_set);
    fragments_.emplace(def, cost);
    return cost;
  }

  const QueryDocument& doc_;
  const CostLimits& limits_;
  const uint64_t stop_;
  std::unordered_map<const FragmentDefinition*, uint64_t> fragments_;
};

}  // namespace

uint64_t OperationCost(const QueryDocument& doc, const OperationDefinition& op,
                       const CostLimits& limits) {
  return Counter(doc, limits).Of(op.selection_set);
}

}  // namespace gqlserver
