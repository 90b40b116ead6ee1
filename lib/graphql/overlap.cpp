/*
 * Finds fields that share a response key but cannot be merged, and reports them as validation
 * errors. FindConflictsWithin starts from one selection set: it compares the set's own fields with
 * each other, then with the fragments it spreads, then those fragments pairwise. FindConflict
 * judges one pair of fields and goes down into their selection sets through the same comparisons.
 * The field maps, the compared fragment pairs and the comparison budget live as long as the
 * checker, so repeated work is skipped and the budget covers the whole series of calls.
 */
#include "graphql/overlap.h"

#include <algorithm>

#include "base/format.h"

namespace gqlserver {

namespace {

// The value in a form where object fields are sorted, to compare arguments.
void AppendCanonical(std::string& out, const Value& v) {
  switch (v.kind) {
    case ValueKind::kList:
      out += '[';
      // Item order counts for lists: [1, 2] becomes "[1,2,]" and differs from [2, 1].
      for (const Value* item : v.list) {
        AppendCanonical(out, *item);
        out += ',';
      }
      out += ']';
      break;
    case ValueKind::kObject: {
      // Sorts pointers and leaves the syntax tree as it is. Both {b: 1, a: 2} and {a: 2, b: 1}
      // become "{a:2,b:1,}".
      std::vector<const ObjectField*> fields;
      for (const ObjectField& f : v.fields) fields.push_back(&f);
      std::sort(fields.begin(), fields.end(),
                [](const ObjectField* a, const ObjectField* b) { return a->name < b->name; });
      out += '{';
      for (const ObjectField* f : fields) {
        out += f->name;
        out += ':';
        AppendCanonical(out, *f->value);
        out += ',';
      }
      out += '}';
      break;
    }
    case ValueKind::kBlockString:
      // As the reference prints it: a block string never equals a string.
      out += "\"\"";
      [[fallthrough]];
    case ValueKind::kString:
      out += v.String();
      break;
    // The dollar sign keeps the variable $a apart from the enum value a.
    case ValueKind::kVariable:
      out += '$';
      out += v.raw;
      break;
    // The remaining kinds, such as numbers and enum values, are compared as raw text and not by
    // numeric value.
    default:
      out += v.raw;
  }
}

std::string Canonical(const Value& v) {
  std::string out;
  AppendCanonical(out, v);
  return out;
}

}  // namespace

// Groups the fields of `set` by response key. Inline fragments are flattened into the same map
// with their own type as parent, while named fragments are only noted. Fragments that spread each
// other therefore cannot make this recurse without end.
void OverlapChecker::CollectFieldMap(const Definition* parent, SelectionSet set, FieldMap* map) {
  for (const Selection* sel : set) {
    switch (sel->kind) {
      case SelectionKind::kField: {
        auto* field = static_cast<const Field*>(sel);
        // Meta fields have no definition here: their types never conflict.
        const FieldDefinition* def = parent && (parent->kind == DefinitionKind::kObject ||
                                                parent->kind == DefinitionKind::kInterface)
                                         ? parent->GetField(field->name)
                                         : nullptr;
        // The current size is the index the new entry gets from the push_back below: 0 for the
        // first key, 1 for the second. A key seen before keeps its entry.
        auto [at, added] = map->index.try_emplace(field->alias, map->by_key.size());
        if (added) map->by_key.push_back({field->alias, {}});
        map->by_key[at->second].second.push_back({parent, field, def});
        break;
      }
      case SelectionKind::kFragmentSpread: {
        std::string_view name = static_cast<const FragmentSpread*>(sel)->name;
        if (std::find(map->fragment_names.begin(), map->fragment_names.end(), name) ==
            map->fragment_names.end()) {
          map->fragment_names.push_back(name);
        }
        break;
      }
      case SelectionKind::kInlineFragment: {
        auto* frag = static_cast<const InlineFragment*>(sel);
        // Without a type condition the fields still belong to the enclosing type.
        const Definition* type =
            frag->type_condition.empty() ? parent : schema_.GetType(frag->type_condition);
        CollectFieldMap(type, frag->selection_set, map);
        break;
      }
    }
  }
}

// Builds the map of a selection set once and caches it under the address of its selections. The
// parent is not part of the key, so the parent of the first call stays in the map. Callers hold
// the returned reference while more maps are added, which std::unordered_map allows: inserting
// does not move its elements.
const OverlapChecker::FieldMap& OverlapChecker::FieldsAndFragmentNames(const Definition* parent,
                                                                       SelectionSet set) {
  static const FieldMap kEmpty;
  // An empty set has no address of its own to serve as a key.
  if (set.empty()) return kEmpty;
  auto it = field_maps_.find(set.data());
  if (it != field_maps_.end()) return it->second;
  FieldMap map;
  CollectFieldMap(parent, set, &map);
  return field_maps_.emplace(set.data(), std::move(map)).first->second;
}

// Null when no fragment has this name; callers then skip the fragment.
const OverlapChecker::FieldMap* OverlapChecker::FragmentFieldMap(std::string_view name) {
  auto it = fragments_.find(name);
  if (it == fragments_.end()) return nullptr;
  return &FieldsAndFragmentNames(schema_.GetType(it->second->type_condition),
                                 it->second->selection_set);
}

// Counts down from kMaxComparisons: call 100,000 brings the counter to 0 and still passes, the
// next one fails. Setting abandoned_ makes sure that the error is reported once, however many
// calls follow.
bool OverlapChecker::Budget(Position pos) {
  ++budget_calls_;
  if (abandoned_) return false;
  if (--comparisons_left_ >= 0) return true;
  abandoned_ = true;
  errors_.push_back(GraphQLError::At(
      pos,
      "The document selects too many fields of the same names, or combines too many "
      "fragments, to check that its fields can be merged.",
      kOverlappingFieldsCanBeMerged));
  return false;
}

// True when the pair needs no comparison. Otherwise it is recorded before the caller compares it,
// which also ends the recursion on fragments that spread each other. Names without an index count
// as done.
bool OverlapChecker::PairCompared(std::string_view a, std::string_view b, bool mutex) {
  auto ia = fragment_index_.find(a), ib = fragment_index_.find(b);
  if (ia == fragment_index_.end() || ib == fragment_index_.end()) return true;
  // Widened to 64 bits before the shift. The smaller index goes into the upper half, so (3, 1) and
  // (1, 3) share one key.
  uint64_t x = ia->second, y = ib->second;
  uint64_t key = x < y ? (x << 32 | y) : (y << 32 | x);
  auto it = compared_pairs_.find(key);
  if (it != compared_pairs_.end()) {
    // A pair compared as not mutually exclusive covers both cases.
    if (mutex || !it->second) return true;
    // So far compared only as mutually exclusive, which skips the checks of names and arguments;
    // it has to be compared again with them.
    it->second = false;
    return false;
  }
  compared_pairs_.emplace(key, mutex);
  return false;
}

void OverlapChecker::FindConflictsWithin(const Definition* parent, SelectionSet set) {
  if (abandoned_) return;
  std::vector<Conflict> conflicts;
  const FieldMap& map = FieldsAndFragmentNames(parent, set);
  ConflictsWithin(map, &conflicts);
  const auto& names = map.fragment_names;
  for (size_t i = 0; i < names.size() && !abandoned_; ++i) {
    ConflictsFieldsAndFragment(false, map, names[i], &conflicts);
    // Starting after i takes each pair once: for fragments A, B, C these are AB, AC and BC.
    for (size_t j = i + 1; j < names.size() && !abandoned_; ++j) {
      ConflictsBetweenFragments(false, names[i], names[j], &conflicts);
    }
  }
  // Conflicts found before the budget ran out are still reported. Each gives one error with the
  // positions of all fields involved, nested ones included.
  for (Conflict& c : conflicts) {
    GraphQLError err;
    err.message = base::Format(
        "Fields \"%s\" conflict because %s. Use different aliases on the "
        "fields to fetch both if this was intentional.",
        c.key, c.reason);
    err.rule = kOverlappingFieldsCanBeMerged;
    for (Position p : c.positions) err.locations.push_back({p.line, p.column});
    errors_.push_back(std::move(err));
  }
}

// Compares each two fields under the same key, so three fields under one key make three
// comparisons. Whether two of them exclude each other is left to FindConflict, which looks at
// their parents.
void OverlapChecker::ConflictsWithin(const FieldMap& map, std::vector<Conflict>* out) {
  for (const auto& [key, fields] : map.by_key) {
    for (size_t i = 0; i < fields.size(); ++i) {
      for (size_t j = i + 1; j < fields.size(); ++j) {
        if (abandoned_) return;
        Conflict c;
        if (FindConflict(false, key, fields[i], fields[j], &c)) out->push_back(std::move(c));
      }
    }
  }
}

void OverlapChecker::ConflictsBetween(bool mutex, const FieldMap& a, const FieldMap& b,
                                      std::vector<Conflict>* out) {
  for (const auto& [key, fields1] : a.by_key) {
    // A key present on one side only cannot conflict. Conflicts inside `a` or inside `b` are not
    // looked for here.
    auto at = b.index.find(key);
    if (at == b.index.end()) continue;
    const std::vector<FieldAndDef>& fields2 = b.by_key[at->second].second;
    for (const FieldAndDef& f1 : fields1) {
      for (const FieldAndDef& f2 : fields2) {
        if (abandoned_) return;
        Conflict c;
        if (FindConflict(mutex, key, f1, f2, &c)) out->push_back(std::move(c));
      }
    }
  }
}

void OverlapChecker::ConflictsFieldsAndFragment(bool mutex, const FieldMap& map,
                                                std::string_view fragment,
                                                std::vector<Conflict>* out) {
  const FieldMap* map2 = FragmentFieldMap(fragment);
  // The maps are the same when the set being checked is that fragment's own, reached again through
  // a spread.
  if (!map2 || map2 == &map || abandoned_) return;
  ConflictsBetween(mutex, map, *map2, out);
  for (std::string_view referenced : map2->fragment_names) {
    if (abandoned_) return;
    // Recording the pair stops the walk when fragments form a cycle: if A spreads B and B spreads
    // A, the way back from B finds the pair already there.
    if (PairCompared(referenced, fragment, mutex)) continue;
    ConflictsFieldsAndFragment(mutex, map, referenced, out);
  }
}

void OverlapChecker::ConflictsBetweenFragments(bool mutex, std::string_view a, std::string_view b,
                                               std::vector<Conflict>* out) {
  if (a == b || abandoned_) return;
  if (PairCompared(a, b, mutex)) return;
  auto frag = fragments_.find(a);
  // A fragment pair costs a step of the budget even when the two share no key, so documents with
  // many spreads are bounded too.
  if (frag == fragments_.end() || !Budget(frag->second->pos)) return;
  const FieldMap* m1 = FragmentFieldMap(a);
  const FieldMap* m2 = FragmentFieldMap(b);
  if (!m1 || !m2) return;
  ConflictsBetween(mutex, *m1, *m2, out);
  // The direct fields are done; now each fragment is compared with those the other one spreads, to
  // any depth.
  for (std::string_view r2 : m2->fragment_names) {
    if (abandoned_) return;
    ConflictsBetweenFragments(mutex, a, r2, out);
  }
  for (std::string_view r1 : m1->fragment_names) {
    if (abandoned_) return;
    ConflictsBetweenFragments(mutex, r1, b, out);
  }
}

// Compares two sub-selections in four steps: fields with fields, the fields of each side with the
// fragments of the other, and fragments with fragments. A null type is allowed; its fields then
// have no definition and their types are not compared.
void OverlapChecker::ConflictsBetweenSubSelections(bool mutex, const Definition* t1,
                                                   SelectionSet s1, const Definition* t2,
                                                   SelectionSet s2, std::vector<Conflict>* out) {
  const FieldMap& m1 = FieldsAndFragmentNames(t1, s1);
  const FieldMap& m2 = FieldsAndFragmentNames(t2, s2);
  ConflictsBetween(mutex, m1, m2, out);
  for (std::string_view f2 : m2.fragment_names) ConflictsFieldsAndFragment(mutex, m1, f2, out);
  for (std::string_view f1 : m1.fragment_names) ConflictsFieldsAndFragment(mutex, m2, f1, out);
  for (std::string_view f1 : m1.fragment_names) {
    for (std::string_view f2 : m2.fragment_names) {
      if (abandoned_) return;
      ConflictsBetweenFragments(mutex, f1, f2, out);
    }
  }
}

// Nullable lists are compared by their elements, and a list against a non-list conflicts. Non-null
// must be on both sides or neither, and is then stripped to compare what is below. For [Int!] and
// [Int] the elements Int! and Int differ in that mark, so they conflict.
bool OverlapChecker::TypesConflict(const Type* t1, const Type* t2) {
  bool list1 = !t1->non_null && t1->IsList();
  bool list2 = !t2->non_null && t2->IsList();
  if (list1) return list2 ? TypesConflict(t1->elem, t2->elem) : true;
  if (list2) return true;
  if (t1->non_null) {
    if (!t2->non_null) return true;
    Type a = Stripped(t1), b = Stripped(t2);
    return TypesConflict(&a, &b);
  }
  if (t2->non_null) return true;
  const Definition* d1 = schema_.GetType(t1->name);
  const Definition* d2 = schema_.GetType(t2->name);
  // A leaf type merges only with the same type. Two composite types do not conflict by themselves,
  // as their subfields are compared instead.
  if ((d1 && d1->IsLeaf()) || (d2 && d2->IsLeaf())) return t1->name != t2->name;
  return false;
}

bool OverlapChecker::FindConflict(bool parents_mutex, std::string_view key, const FieldAndDef& f1,
                                  const FieldAndDef& f2, Conflict* out) {
  if (!Budget(f1.field->pos)) return false;
  // Two different object types never describe the same object, so under them one key may stand for
  // different fields or arguments. The exemption passes down to the sub-selections, but return
  // types are still compared, as the response must have one shape.
  bool mutex = parents_mutex || (f1.parent != f2.parent && f1.parent && f2.parent &&
                                 f1.parent->kind == DefinitionKind::kObject &&
                                 f2.parent->kind == DefinitionKind::kObject);
  // Filled in before the outcome is known; callers use `out` only when the result is true.
  out->key = std::string(key);
  out->positions = {f1.field->pos, f2.field->pos};
  if (!mutex) {
    if (f1.field->name != f2.field->name) {
      out->reason =
          base::Format("\"%s\" and \"%s\" are different fields", f1.field->name, f2.field->name);
      return true;
    }
    // With equal counts it is enough to look up each argument of the first field in the second, so
    // the order of the arguments does not matter.
    bool same = f1.field->arguments.size() == f2.field->arguments.size();
    for (const Argument& a : f1.field->arguments) {
      if (!same) break;
      const Argument* b = f2.field->GetArgument(a.name);
      same = b && Canonical(*a.value) == Canonical(*b->value);
    }
    if (!same) {
      out->reason = "they have differing arguments";
      return true;
    }
  }
  const Type* t1 = f1.def ? f1.def->type : nullptr;
  const Type* t2 = f2.def ? f2.def->type : nullptr;
  if (t1 && t2 && TypesConflict(t1, t2)) {
    out->reason =
        base::Format("they return conflicting types \"%s\" and \"%s\"", t1->String(), t2->String());
    return true;
  }
  if (!f1.field->selection_set.empty() && !f2.field->selection_set.empty()) {
    // Conflicts below are folded into this one: their reasons are joined with "and", and their
    // positions follow the two of this pair.
    std::vector<Conflict> sub;
    ConflictsBetweenSubSelections(
        mutex, t1 ? schema_.GetType(t1->NamedType()) : nullptr, f1.field->selection_set,
        t2 ? schema_.GetType(t2->NamedType()) : nullptr, f2.field->selection_set, &sub);
    if (!sub.empty()) {
      std::string reason;
      for (const Conflict& c : sub) {
        if (!reason.empty()) reason += " and ";
        reason += base::Format("subfields \"%s\" conflict because %s", c.key, c.reason);
        out->positions.insert(out->positions.end(), c.positions.begin(), c.positions.end());
      }
      out->reason = std::move(reason);
      return true;
    }
  }
  return false;
}

}  // namespace gqlserver
