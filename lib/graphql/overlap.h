// The check that the fields a selection set selects under one response key
// can be merged (the standard's OverlappingFieldsCanBeMerged rule), with a
// bound on the comparisons it makes. Used by validation only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphql/ast.h"
#include "graphql/error.h"
#include "graphql/schema.h"

namespace gqlserver {

inline constexpr char kOverlappingFieldsCanBeMerged[] = "OverlappingFieldsCanBeMerged";

// `t` without its outer non-null mark.
inline Type Stripped(const Type* t) {
  Type out = *t;
  out.non_null = false;
  return out;
}

class OverlapChecker {
 public:
  // Comparisons of two fields before the check gives up: some documents of a
  // few thousand tokens need billions of them.
  static constexpr long kMaxComparisons = 100000;

  using Fragments = std::unordered_map<std::string_view, FragmentDefinition*>;
  using FragmentIndexes = std::unordered_map<std::string_view, uint32_t>;

  // `fragments` (the first of each name) and `indexes` (each fragment's place
  // in the document) may be filled after construction, before the first check.
  OverlapChecker(const Schema& schema, const Fragments& fragments, const FragmentIndexes& indexes,
                 ErrorList& errors)
      : schema_(schema), fragments_(fragments), fragment_index_(indexes), errors_(errors) {}

  // Reports the conflicts among the fields of `set` selected under `parent`
  // (null when unknown), the fields of the fragments it spreads included.
  void FindConflictsWithin(const Definition* parent, SelectionSet set);

  // How often a comparison was asked for, those past the budget included:
  // once the budget is spent the whole check stops.
  size_t budget_calls() const { return budget_calls_; }

 private:
  struct FieldAndDef {
    const Definition* parent;
    const Field* field;
    const FieldDefinition* def;
  };
  struct FieldMap {
    // In the order of their first selection; `index` finds a key's entry.
    std::vector<std::pair<std::string_view, std::vector<FieldAndDef>>> by_key;
    std::unordered_map<std::string_view, size_t> index;
    std::vector<std::string_view> fragment_names;
  };
  struct Conflict {
    std::string key;
    std::string reason;
    std::vector<Position> positions;
  };
  const FieldMap& FieldsAndFragmentNames(const Definition* parent, SelectionSet set);
  const FieldMap* FragmentFieldMap(std::string_view name);
  void CollectFieldMap(const Definition* parent, SelectionSet set, FieldMap* map);
  void ConflictsWithin(const FieldMap& map, std::vector<Conflict>* out);
  void ConflictsBetween(bool mutex, const FieldMap& a, const FieldMap& b,
                        std::vector<Conflict>* out);
  void ConflictsFieldsAndFragment(bool mutex, const FieldMap& map, std::string_view fragment,
                                  std::vector<Conflict>* out);
  void ConflictsBetweenFragments(bool mutex, std::string_view a, std::string_view b,
                                 std::vector<Conflict>* out);
  void ConflictsBetweenSubSelections(bool mutex, const Definition* t1, SelectionSet s1,
                                     const Definition* t2, SelectionSet s2,
                                     std::vector<Conflict>* out);
  bool FindConflict(bool parents_mutex, std::string_view key, const FieldAndDef& f1,
                    const FieldAndDef& f2, Conflict* out);
  bool TypesConflict(const Type* t1, const Type* t2);
  bool PairCompared(std::string_view a, std::string_view b, bool mutex);
  // Spends one step of the check; false once the steps are used up.
  bool Budget(Position pos);

  const Schema& schema_;
  const Fragments& fragments_;
  const FragmentIndexes& fragment_index_;
  ErrorList& errors_;
  std::unordered_map<const void*, FieldMap> field_maps_;
  // Fragment pairs compared (by their indexes in the document) -> whether
  // only as mutually exclusive.
  std::unordered_map<uint64_t, bool> compared_pairs_;
  long comparisons_left_ = kMaxComparisons;
  bool abandoned_ = false;
  size_t budget_calls_ = 0;
};

}  // namespace gqlserver
