#include "graphql/validate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "graphql/collect.h"

namespace graphql {

namespace {

constexpr char kExecutableDefinitions[] = "ExecutableDefinitions";
constexpr char kUniqueOperationNames[] = "UniqueOperationNames";
constexpr char kLoneAnonymousOperation[] = "LoneAnonymousOperation";
constexpr char kSingleFieldSubscriptions[] = "SingleFieldSubscriptions";
constexpr char kKnownTypeNames[] = "KnownTypeNames";
constexpr char kFragmentsOnCompositeTypes[] = "FragmentsOnCompositeTypes";
constexpr char kVariablesAreInputTypes[] = "VariablesAreInputTypes";
constexpr char kScalarLeafs[] = "ScalarLeafs";
constexpr char kFieldsOnCorrectType[] = "FieldsOnCorrectType";
constexpr char kUniqueFragmentNames[] = "UniqueFragmentNames";
constexpr char kKnownFragmentNames[] = "KnownFragmentNames";
constexpr char kNoUnusedFragments[] = "NoUnusedFragments";
constexpr char kPossibleFragmentSpreads[] = "PossibleFragmentSpreads";
constexpr char kNoFragmentCycles[] = "NoFragmentCycles";
constexpr char kUniqueVariableNames[] = "UniqueVariableNames";
constexpr char kNoUndefinedVariables[] = "NoUndefinedVariables";
constexpr char kNoUnusedVariables[] = "NoUnusedVariables";
constexpr char kKnownDirectives[] = "KnownDirectives";
constexpr char kUniqueDirectivesPerLocation[] = "UniqueDirectivesPerLocation";
constexpr char kKnownArgumentNames[] = "KnownArgumentNames";
constexpr char kUniqueArgumentNames[] = "UniqueArgumentNames";
constexpr char kValuesOfCorrectType[] = "ValuesOfCorrectType";
constexpr char kProvidedRequiredArguments[] = "ProvidedRequiredArguments";
constexpr char kVariablesInAllowedPosition[] = "VariablesInAllowedPosition";
constexpr char kOverlappingFieldsCanBeMerged[] = "OverlappingFieldsCanBeMerged";
constexpr char kUniqueInputFieldNames[] = "UniqueInputFieldNames";
constexpr char kMaxIntrospectionDepth[] = "MaxIntrospectionDepth";
constexpr char kKnownOperationTypes[] = "KnownOperationTypes";

// A use of a variable, with the type expected where it stands.
struct VariableUse {
  Value* value;
  const Type* type;       // null when unknown
  bool location_default;  // the argument or input field has a default
  bool nullable = false;  // `type` stands without its non-null mark
};

// What one operation or fragment holds directly: variable uses and spreads.
struct Scope {
  std::vector<VariableUse> uses;
  std::vector<std::string_view> spreads;
};

Type Stripped(const Type* t) {
  Type out = *t;
  out.non_null = false;
  return out;
}

// The value in a form where object fields are sorted, to compare arguments.
void AppendCanonical(std::string& out, const Value& v) {
  switch (v.kind) {
    case ValueKind::kList:
      out += '[';
      for (const Value* item : v.list) {
        AppendCanonical(out, *item);
        out += ',';
      }
      out += ']';
      break;
    case ValueKind::kObject: {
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
    case ValueKind::kVariable:
      out += '$';
      out += v.raw;
      break;
    default:
      out += v.raw;
  }
}

std::string Canonical(const Value& v) {
  std::string out;
  AppendCanonical(out, v);
  return out;
}

constexpr long kMaxFieldComparisons = 100000;

class Validator {
 public:
  Validator(const Schema& schema, QueryDocument* doc) : schema_(schema), doc_(doc) {}

  ErrorList Run();

 private:
  void Report(Position pos, std::string message, const char* rule) {
    errors_.push_back(GraphQLError::At(pos, std::move(message), rule));
  }

  void CheckOperation(OperationDefinition* op, Scope* scope);
  void CheckFragment(FragmentDefinition* frag, Scope* scope);
  void CheckSelectionSet(SelectionSet set, const Definition* parent, Scope* scope);
  void CheckField(Field* field, const Definition* parent, Scope* scope);
  void CheckDirectives(DirectiveList directives, DirectiveLocation location, Scope* scope);
  // `owner` is the directive's name, or the field's with its type in `type`.
  void CheckArguments(std::span<const Argument> args, const List<InputValueDefinition>* defs,
                      std::string_view type, std::string_view owner, bool on_directive,
                      Scope* scope, Position pos);
  void CheckValue(Value* value, const Type* type, bool location_default, Scope* scope);
  void CheckUntyped(Value* value, Scope* scope);
  bool CheckScalar(const Value& value, const Definition* scalar);
  void CheckCustomScalar(Value* value, const Type* type, Scope* scope);
  void CheckSubscription(const OperationDefinition* op);
  void CheckFragmentCycles();
  void CheckVariableUses(const OperationDefinition* op, const Scope& scope);
  void CheckUnusedFragments();
  bool IntrospectionTooDeep(const Selection* sel, std::vector<const FragmentDefinition*>* seen,
                            int depth);

  // Overlapping fields (the standard's algorithm)
  struct FieldAndDef {
    const Definition* parent;
    const Field* field;
    const FieldDefinition* def;
  };
  struct FieldMap {
    std::vector<std::pair<std::string_view, std::vector<FieldAndDef>>> by_key;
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
  void FindConflictsWithin(const Definition* parent, SelectionSet set);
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
  // Spends one step of the overlap check; false once the steps are used up.
  bool Budget(Position pos);
  const FieldDefinition* FieldDef(const Definition* parent, std::string_view name) const;

  const Schema& schema_;
  QueryDocument* doc_;
  ErrorList errors_;
  std::unordered_map<std::string_view, FragmentDefinition*> fragments_;
  std::unordered_map<std::string_view, Scope> fragment_scopes_;
  std::vector<Scope> operation_scopes_;
  std::unordered_map<const void*, FieldMap> field_maps_;
  // Fragment pairs compared (by their indexes in the document) -> whether
  // only as mutually exclusive.
  std::unordered_map<uint64_t, bool> compared_pairs_;
  std::unordered_map<std::string_view, uint32_t> fragment_index_;
  // Whether a fragment entered at an introspection depth goes too deep.
  std::map<std::pair<const FragmentDefinition*, int>, bool> introspection_depths_;
  // Comparisons of two fields left before the overlap check gives up: some
  // documents of a few thousand tokens need billions of them.
  long comparisons_left_ = kMaxFieldComparisons;
  bool overlap_abandoned_ = false;
};

ErrorList Validator::Run() {
  for (const auto& def : doc_->type_system_definitions) {
    Report(def.pos, base::Format("The \"%s\" definition is not executable.", def.name),
           kExecutableDefinitions);
  }
  size_t anonymous = 0;
  for (size_t i = 0; i < doc_->operations.size(); ++i) {
    const OperationDefinition* op = doc_->operations[i];
    if (op->name.empty()) {
      ++anonymous;
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      if (doc_->operations[j]->name == op->name) {
        Report(op->pos, base::Format("There can be only one operation named \"%s\".", op->name),
               kUniqueOperationNames);
        break;
      }
    }
  }
  if (anonymous > 0 && doc_->operations.size() > 1) {
    for (const OperationDefinition* op : doc_->operations) {
      if (op->name.empty()) {
        Report(op->pos, "This anonymous operation must be the only defined operation.",
               kLoneAnonymousOperation);
      }
    }
  }
  for (FragmentDefinition* frag : doc_->fragments) {
    fragment_index_.emplace(frag->name, static_cast<uint32_t>(fragment_index_.size()));
    if (!fragments_.emplace(frag->name, frag).second) {
      Report(frag->pos, base::Format("There can be only one fragment named \"%s\".", frag->name),
             kUniqueFragmentNames);
    }
  }
  for (FragmentDefinition* frag : doc_->fragments) {
    // A second fragment of a name is checked too, though spreads use the first.
    Scope duplicate;
    CheckFragment(frag,
                  fragments_[frag->name] == frag ? &fragment_scopes_[frag->name] : &duplicate);
  }
  operation_scopes_.resize(doc_->operations.size());
  for (size_t i = 0; i < doc_->operations.size(); ++i) {
    CheckOperation(doc_->operations[i], &operation_scopes_[i]);
  }
  for (size_t i = 0; i < doc_->operations.size(); ++i) {
    CheckVariableUses(doc_->operations[i], operation_scopes_[i]);
    if (doc_->operations[i]->operation == Operation::kSubscription) {
      CheckSubscription(doc_->operations[i]);
    }
  }
  CheckUnusedFragments();
  CheckFragmentCycles();
  return std::move(errors_);
}

void Validator::CheckOperation(OperationDefinition* op, Scope* scope) {
  const Definition* root = schema_.RootType(op->operation);
  if (!root) {
    Report(op->pos,
           base::Format("The schema does not support %s operations.",
                        std::string(OperationName(op->operation))),
           kKnownOperationTypes);
  }
  auto& vars = op->variable_definitions;
  for (size_t i = 0; i < vars.size(); ++i) {
    auto& var = const_cast<VariableDefinition&>(vars[i]);
    for (size_t j = 0; j < i; ++j) {
      if (vars[j].name == var.name) {
        Report(var.pos, base::Format("There can be only one variable named \"$%s\".", var.name),
               kUniqueVariableNames);
        break;
      }
    }
    const Definition* named = schema_.GetType(var.type->NamedType());
    if (!named) {
      Report(var.type->pos, base::Format("Unknown type \"%s\".", var.type->NamedType()),
             kKnownTypeNames);
    } else if (!named->IsInputType()) {
      Report(var.pos,
             base::Format("Variable \"$%s\" cannot be non-input type \"%s\".", var.name,
                          var.type->String()),
             kVariablesAreInputTypes);
    } else {
      var.definition = named;
      if (var.default_value) {
        Scope none;
        CheckValue(var.default_value, var.type, false, &none);
      }
    }
    CheckDirectives(var.directives, DirectiveLocation::kVariableDefinition, scope);
  }
  DirectiveLocation location = op->operation == Operation::kQuery ? DirectiveLocation::kQuery
                               : op->operation == Operation::kMutation
                                   ? DirectiveLocation::kMutation
                                   : DirectiveLocation::kSubscription;
  CheckDirectives(op->directives, location, scope);
  CheckSelectionSet(op->selection_set, root, scope);
}

void Validator::CheckFragment(FragmentDefinition* frag, Scope* scope) {
  const Definition* type = schema_.GetType(frag->type_condition);
  if (!type) {
    Report(frag->pos, base::Format("Unknown type \"%s\".", frag->type_condition), kKnownTypeNames);
  } else if (!type->IsComposite()) {
    Report(frag->pos,
           base::Format("Fragment \"%s\" cannot condition on non composite type \"%s\".",
                        frag->name, frag->type_condition),
           kFragmentsOnCompositeTypes);
    type = nullptr;
  }
  frag->definition = type;
  CheckDirectives(frag->directives, DirectiveLocation::kFragmentDefinition, scope);
  CheckSelectionSet(frag->selection_set, type, scope);
}

void Validator::CheckSelectionSet(SelectionSet set, const Definition* parent, Scope* scope) {
  for (Selection* sel : set) {
    switch (sel->kind) {
      case SelectionKind::kField:
        CheckField(static_cast<Field*>(sel), parent, scope);
        break;
      case SelectionKind::kInlineFragment: {
        auto* frag = static_cast<InlineFragment*>(sel);
        frag->object_definition = parent;
        const Definition* type = parent;
        if (!frag->type_condition.empty()) {
          type = schema_.GetType(frag->type_condition);
          if (!type) {
            Report(frag->pos, base::Format("Unknown type \"%s\".", frag->type_condition),
                   kKnownTypeNames);
          } else if (!type->IsComposite()) {
            Report(frag->pos,
                   base::Format("Fragment cannot condition on non composite type \"%s\".",
                                frag->type_condition),
                   kFragmentsOnCompositeTypes);
            type = nullptr;
          } else if (parent && !schema_.TypesOverlap(type, parent)) {
            Report(frag->pos,
                   base::Format("Fragment cannot be spread here as objects of type \"%s\" can "
                                "never be of type \"%s\".",
                                parent->name, type->name),
                   kPossibleFragmentSpreads);
          }
        }
        CheckDirectives(frag->directives, DirectiveLocation::kInlineFragment, scope);
        CheckSelectionSet(frag->selection_set, type, scope);
        break;
      }
      case SelectionKind::kFragmentSpread: {
        auto* spread = static_cast<FragmentSpread*>(sel);
        spread->object_definition = parent;
        auto it = fragments_.find(spread->name);
        if (it == fragments_.end()) {
          Report(spread->pos, base::Format("Unknown fragment \"%s\".", spread->name),
                 kKnownFragmentNames);
        } else {
          spread->fragment = it->second;
          const Definition* type = schema_.GetType(it->second->type_condition);
          if (parent && type && type->IsComposite() && !schema_.TypesOverlap(type, parent)) {
            Report(spread->pos,
                   base::Format("Fragment \"%s\" cannot be spread here as objects of type \"%s\" "
                                "can never be of type \"%s\".",
                                spread->name, parent->name, type->name),
                   kPossibleFragmentSpreads);
          }
          scope->spreads.push_back(spread->name);
        }
        CheckDirectives(spread->directives, DirectiveLocation::kFragmentSpread, scope);
        break;
      }
    }
  }
  FindConflictsWithin(parent, set);
}

const FieldDefinition* Validator::FieldDef(const Definition* parent, std::string_view name) const {
  if (!parent) return nullptr;
  if (name == "__typename") return parent->IsComposite() ? TypenameField() : nullptr;
  if (parent == schema_.query()) {
    if (name == "__schema") return SchemaField();
    if (name == "__type") return TypeField();
  }
  if (parent->kind == DefinitionKind::kUnion) return nullptr;
  return parent->GetField(name);
}

void Validator::CheckField(Field* field, const Definition* parent, Scope* scope) {
  field->object_definition = parent;
  const FieldDefinition* def = FieldDef(parent, field->name);
  if (parent && !def) {
    Report(field->pos,
           base::Format("Cannot query field \"%s\" on type \"%s\".", field->name, parent->name),
           kFieldsOnCorrectType);
  }
  field->definition = def;
  CheckArguments(field->arguments, def ? &def->arguments : nullptr,
                 parent ? parent->name : std::string_view(), field->name, false, scope, field->pos);
  CheckDirectives(field->directives, DirectiveLocation::kField, scope);

  const Definition* type = def ? schema_.GetType(def->type->NamedType()) : nullptr;
  if (type) {
    if (type->IsLeaf() && !field->selection_set.empty()) {
      Report(field->pos,
             base::Format("Field \"%s\" must not have a selection since type \"%s\" has no "
                          "subfields.",
                          field->name, def->type->String()),
             kScalarLeafs);
    } else if (!type->IsLeaf() && field->selection_set.empty()) {
      Report(field->pos,
             base::Format("Field \"%s\" of type \"%s\" must have a selection of subfields. Did "
                          "you mean \"%s { ... }\"?",
                          field->name, def->type->String(), field->name),
             kScalarLeafs);
    }
  }
  if (field->name == "__schema" || field->name == "__type") {
    std::vector<const FragmentDefinition*> seen;
    if (IntrospectionTooDeep(field, &seen, 0)) {
      Report(field->pos, "Maximum introspection depth exceeded", kMaxIntrospectionDepth);
    }
  }
  if (!field->selection_set.empty()) {
    CheckSelectionSet(field->selection_set, type && type->IsComposite() ? type : nullptr, scope);
  }
}

bool Validator::IntrospectionTooDeep(const Selection* sel,
                                     std::vector<const FragmentDefinition*>* seen, int depth) {
  SelectionSet children;
  switch (sel->kind) {
    case SelectionKind::kFragmentSpread: {
      auto it = fragments_.find(static_cast<const FragmentSpread*>(sel)->name);
      if (it == fragments_.end()) return false;
      const FragmentDefinition* frag = it->second;
      if (std::find(seen->begin(), seen->end(), frag) != seen->end()) return false;
      // What a fragment holds depends only on the depth it is entered at: a
      // fragment reached along many paths is walked once per depth.
      auto [known, fresh] = introspection_depths_.try_emplace({frag, depth}, false);
      if (!fresh) return known->second;
      seen->push_back(frag);
      bool deep = false;
      for (const Selection* child : frag->selection_set) {
        if (IntrospectionTooDeep(child, seen, depth)) {
          deep = true;
          break;
        }
      }
      seen->pop_back();
      introspection_depths_[{frag, depth}] = deep;
      return deep;
    }
    case SelectionKind::kField: {
      auto* field = static_cast<const Field*>(sel);
      if (field->name == "fields" || field->name == "interfaces" ||
          field->name == "possibleTypes" || field->name == "inputFields") {
        if (++depth >= 3) return true;
      }
      children = field->selection_set;
      break;
    }
    case SelectionKind::kInlineFragment:
      children = static_cast<const InlineFragment*>(sel)->selection_set;
      break;
  }
  for (const Selection* child : children) {
    if (IntrospectionTooDeep(child, seen, depth)) return true;
  }
  return false;
}

void Validator::CheckDirectives(DirectiveList directives, DirectiveLocation location,
                                Scope* scope) {
  for (size_t i = 0; i < directives.size(); ++i) {
    auto& dir = const_cast<Directive&>(directives[i]);
    const DirectiveDefinition* def = schema_.GetDirective(dir.name);
    if (!def) {
      Report(dir.pos, base::Format("Unknown directive \"@%s\".", dir.name), kKnownDirectives);
      CheckArguments(dir.arguments, nullptr, {}, dir.name, true, scope, dir.pos);
      continue;
    }
    dir.definition = def;
    if (!def->HasLocation(location)) {
      Report(dir.pos,
             base::Format("Directive \"@%s\" may not be used on %s.", dir.name,
                          std::string(DirectiveLocationName(location))),
             kKnownDirectives);
    }
    if (!def->repeatable) {
      for (size_t j = 0; j < i; ++j) {
        if (directives[j].name == dir.name) {
          Report(dir.pos,
                 base::Format("The directive \"@%s\" can only be used once at this location.",
                              dir.name),
                 kUniqueDirectivesPerLocation);
          break;
        }
      }
    }
    CheckArguments(dir.arguments, &def->arguments, {}, dir.name, true, scope, dir.pos);
  }
}

void Validator::CheckArguments(std::span<const Argument> args,
                               const List<InputValueDefinition>* defs, std::string_view type,
                               std::string_view owner, bool on_directive, Scope* scope,
                               Position pos) {
  for (size_t i = 0; i < args.size(); ++i) {
    const Argument& arg = args[i];
    size_t first = i;
    for (size_t j = 0; j < i; ++j) {
      if (args[j].name == arg.name) {
        first = j;
        break;
      }
    }
    if (first != i) {
      bool earlier_duplicate = false;
      for (size_t k = first + 1; k < i; ++k) earlier_duplicate |= args[k].name == arg.name;
      if (!earlier_duplicate) {
        Report(arg.pos, base::Format("There can be only one argument named \"%s\".", arg.name),
               kUniqueArgumentNames);
      }
    }
    const InputValueDefinition* def = nullptr;
    if (defs) {
      for (const InputValueDefinition* d : *defs) {
        if (d->name == arg.name) def = d;
      }
      if (!def) {
        Report(arg.pos,
               on_directive
                   ? base::Format("Unknown argument \"%s\" on directive \"@%s\".", arg.name, owner)
                   : base::Format("Unknown argument \"%s\" on field \"%s.%s\".", arg.name, type,
                                  owner),
               kKnownArgumentNames);
      }
    }
    if (def) {
      CheckValue(arg.value, def->type, def->default_value != nullptr, scope);
    } else {
      CheckUntyped(arg.value, scope);
    }
  }
  if (!defs) return;
  for (const InputValueDefinition* d : *defs) {
    if (!d->type->non_null || d->default_value) continue;
    bool given = false;
    for (const Argument& arg : args) given = given || arg.name == d->name;
    if (!given) {
      Report(pos,
             on_directive
                 ? base::Format("Directive \"@%s\" argument \"%s\" of type \"%s\" is required, "
                                "but it was not provided.",
                                owner, d->name, d->type->String())
                 : base::Format("Field \"%s\" argument \"%s\" of type \"%s\" is required, but it "
                                "was not provided.",
                                owner, d->name, d->type->String()),
             kProvidedRequiredArguments);
    }
  }
}

// Records the variable uses of a value whose type is unknown.
void Validator::CheckUntyped(Value* value, Scope* scope) {
  switch (value->kind) {
    case ValueKind::kVariable:
      scope->uses.push_back({value, nullptr, false});
      break;
    case ValueKind::kList:
      for (Value* item : value->list) CheckUntyped(item, scope);
      break;
    case ValueKind::kObject:
      for (size_t i = 0; i < value->fields.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (value->fields[j].name == value->fields[i].name) {
            Report(value->fields[i].pos,
                   base::Format("There can be only one input field named \"%s\".",
                                value->fields[i].name),
                   kUniqueInputFieldNames);
            break;
          }
        }
        CheckUntyped(value->fields[i].value, scope);
      }
      break;
    default:
      break;
  }
}

bool Validator::CheckScalar(const Value& value, const Definition* scalar) {
  std::string_view name = scalar->name;
  ValueKind kind = value.kind;
  if (!scalar->builtin) return true;  // custom scalars accept any literal
  if (name == "Int") {
    int64_t i = 0;
    if (kind != ValueKind::kInt) return false;
    auto res = std::from_chars(value.raw.data(), value.raw.data() + value.raw.size(), i);
    return res.ec == std::errc() && i >= INT32_MIN && i <= INT32_MAX;
  }
  if (name == "Float") return kind == ValueKind::kInt || kind == ValueKind::kFloat;
  if (name == "String") return kind == ValueKind::kString || kind == ValueKind::kBlockString;
  if (name == "Boolean") return kind == ValueKind::kBoolean;
  if (name == "ID") {
    return kind == ValueKind::kString || kind == ValueKind::kBlockString || kind == ValueKind::kInt;
  }
  return true;
}

void Validator::CheckValue(Value* value, const Type* type, bool location_default, Scope* scope) {
  value->expected_type = type;
  if (value->kind == ValueKind::kVariable) {
    scope->uses.push_back({value, type, location_default});
    return;
  }
  if (value->kind == ValueKind::kNull) {
    if (type->non_null) {
      Report(value->pos, base::Format("Expected value of type \"%s\", found null.", type->String()),
             kValuesOfCorrectType);
    }
    return;
  }
  if (type->IsList()) {
    if (value->kind == ValueKind::kList) {
      for (Value* item : value->list) CheckValue(item, type->elem, false, scope);
    } else {
      CheckValue(value, type->elem, false, scope);
      value->expected_type = type;
    }
    return;
  }
  const Definition* named = schema_.GetType(type->name);
  if (!named) {
    CheckUntyped(value, scope);
    return;
  }
  auto mismatch = [&] {
    Report(
        value->pos,
        base::Format("Expected value of type \"%s\", found %s.", type->String(), value->String()),
        kValuesOfCorrectType);
  };
  switch (named->kind) {
    case DefinitionKind::kInputObject: {
      if (value->kind != ValueKind::kObject) {
        mismatch();
        CheckUntyped(value, scope);
        return;
      }
      value->input_definition = named;
      for (size_t i = 0; i < value->fields.size(); ++i) {
        const ObjectField& f = value->fields[i];
        for (size_t j = 0; j < i; ++j) {
          if (value->fields[j].name == f.name) {
            Report(f.pos, base::Format("There can be only one input field named \"%s\".", f.name),
                   kUniqueInputFieldNames);
            break;
          }
        }
        const InputValueDefinition* fd = named->GetInputField(f.name);
        if (!fd) {
          Report(f.pos,
                 base::Format("Field \"%s\" is not defined by type \"%s\".", f.name, named->name),
                 kValuesOfCorrectType);
          CheckUntyped(f.value, scope);
        } else {
          CheckValue(f.value, fd->type, fd->default_value != nullptr, scope);
        }
      }
      for (const InputValueDefinition* fd : named->input_fields) {
        if (!fd->type->non_null || fd->default_value) continue;
        bool given = false;
        for (const ObjectField& f : value->fields) given = given || f.name == fd->name;
        if (!given) {
          Report(value->pos,
                 base::Format("Field \"%s.%s\" of required type \"%s\" was not provided.",
                              named->name, fd->name, fd->type->String()),
                 kValuesOfCorrectType);
        }
      }
      return;
    }
    case DefinitionKind::kEnum:
      if (value->kind != ValueKind::kEnum) {
        Report(value->pos,
               base::Format("Enum \"%s\" cannot represent non-enum value: %s.", named->name,
                            value->String()),
               kValuesOfCorrectType);
        CheckUntyped(value, scope);
      } else if (!named->GetEnumValue(value->raw)) {
        Report(value->pos,
               base::Format("Value \"%s\" does not exist in \"%s\" enum.", value->raw, named->name),
               kValuesOfCorrectType);
      }
      return;
    case DefinitionKind::kScalar:
      if (!named->builtin) {
        CheckCustomScalar(value, type, scope);
        return;
      }
      if (!CheckScalar(*value, named)) {
        mismatch();
        CheckUntyped(value, scope);
      }
      return;
    default:
      CheckUntyped(value, scope);
      return;
  }
}

// Any literal; the entries of a list (at any depth) are taken as the same
// scalar, nullable.
void Validator::CheckCustomScalar(Value* value, const Type* type, Scope* scope) {
  if (value->kind != ValueKind::kList) {
    CheckUntyped(value, scope);
    return;
  }
  for (Value* v : value->list) {
    v->expected_type = type;
    if (v->kind == ValueKind::kVariable) {
      scope->uses.push_back({v, type, false, /*nullable=*/true});
    } else {
      CheckCustomScalar(v, type, scope);
    }
  }
}

void Validator::CheckVariableUses(const OperationDefinition* op, const Scope& scope) {
  // The uses of the operation and of every fragment it reaches.
  std::vector<const Scope*> scopes{&scope};
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < scopes.size(); ++i) {
    for (std::string_view name : scopes[i]->spreads) {
      if (!seen.insert(name).second) continue;
      auto it = fragment_scopes_.find(name);
      if (it != fragment_scopes_.end()) scopes.push_back(&it->second);
    }
  }
  std::unordered_set<std::string_view> used;
  for (const Scope* s : scopes) {
    for (const VariableUse& use : s->uses) {
      used.insert(use.value->raw);
      const VariableDefinition* def = nullptr;
      for (const VariableDefinition& v : op->variable_definitions) {
        if (v.name == use.value->raw) {
          def = &v;
          break;
        }
      }
      if (!def) {
        Report(use.value->pos,
               op->name.empty()
                   ? base::Format("Variable \"$%s\" is not defined.", use.value->raw)
                   : base::Format("Variable \"$%s\" is not defined by operation \"%s\".",
                                  use.value->raw, op->name),
               kNoUndefinedVariables);
        continue;
      }
      use.value->variable = def;
      if (!use.type || !def->definition) continue;
      const Type* var_type = def->type;
      Type stripped = Stripped(use.type);
      const Type* use_type = use.nullable ? &stripped : use.type;
      bool allowed;
      if (use_type->non_null && !var_type->non_null) {
        bool has_default = (def->default_value && def->default_value->kind != ValueKind::kNull) ||
                           use.location_default;
        allowed = has_default && IsTypeSubTypeOf(schema_, var_type, &stripped);
      } else {
        allowed = IsTypeSubTypeOf(schema_, var_type, use_type);
      }
      if (!allowed) {
        Report(use.value->pos,
               base::Format("Variable \"$%s\" of type \"%s\" used in position expecting type "
                            "\"%s\".",
                            use.value->raw, var_type->String(), use_type->String()),
               kVariablesInAllowedPosition);
      }
    }
  }
  for (const VariableDefinition& v : op->variable_definitions) {
    if (used.count(v.name)) continue;
    Report(v.pos,
           op->name.empty() ? base::Format("Variable \"$%s\" is never used.", v.name)
                            : base::Format("Variable \"$%s\" is never used in operation \"%s\".",
                                           v.name, op->name),
           kNoUnusedVariables);
  }
}

void Validator::CheckSubscription(const OperationDefinition* op) {
  const Definition* root = schema_.subscription();
  if (!root) return;
  std::vector<std::string_view> satisfies{root->name};
  for (const Definition* d : schema_.GetImplements(root)) satisfies.push_back(d->name);
  auto fields = CollectFields(op->selection_set, satisfies, Variables());
  std::string_view label = op->name.empty() ? std::string_view("Anonymous Subscription") : op->name;
  // Aliases of one field count once: execution refuses more than one stream.
  std::vector<std::string_view> names;
  for (const CollectedField& f : fields) {
    if (std::find(names.begin(), names.end(), f.name()) != names.end()) continue;
    names.push_back(f.name());
    if (names.size() == 2) {
      Report(f.field->pos,
             op->name.empty() ? std::string("Anonymous Subscription must select only one top "
                                            "level field.")
                              : base::Format("Subscription \"%s\" must select only one top level "
                                             "field.",
                                             label),
             kSingleFieldSubscriptions);
    }
  }
  for (const CollectedField& f : fields) {
    if (f.name().starts_with("__")) {
      Report(f.field->pos,
             op->name.empty()
                 ? std::string("Anonymous Subscription must not select an introspection top "
                               "level field.")
                 : base::Format("Subscription \"%s\" must not select an introspection top level "
                                "field.",
                                label),
             kSingleFieldSubscriptions);
    }
  }
}

void Validator::CheckUnusedFragments() {
  std::unordered_set<std::string_view> reached;
  std::vector<const Scope*> work;
  for (const Scope& s : operation_scopes_) work.push_back(&s);
  while (!work.empty()) {
    const Scope* s = work.back();
    work.pop_back();
    for (std::string_view name : s->spreads) {
      if (!reached.insert(name).second) continue;
      auto it = fragment_scopes_.find(name);
      if (it != fragment_scopes_.end()) work.push_back(&it->second);
    }
  }
  for (const FragmentDefinition* frag : doc_->fragments) {
    if (!reached.count(frag->name)) {
      Report(frag->pos, base::Format("Fragment \"%s\" is never used.", frag->name),
             kNoUnusedFragments);
    }
  }
}

void Validator::CheckFragmentCycles() {
  std::unordered_set<std::string_view> visited;
  std::vector<std::string_view> path;
  std::unordered_map<std::string_view, size_t> index_in_path;
  std::function<void(std::string_view)> detect = [&](std::string_view name) {
    if (!visited.insert(name).second) return;
    auto scope = fragment_scopes_.find(name);
    if (scope == fragment_scopes_.end()) return;
    index_in_path[name] = path.size();
    path.push_back(name);
    for (std::string_view next : scope->second.spreads) {
      auto at = index_in_path.find(next);
      if (at == index_in_path.end()) {
        detect(next);
        continue;
      }
      std::string via;
      for (size_t i = at->second + 1; i < path.size(); ++i) {
        via += via.empty() ? " via " : ", ";
        via += '"';
        via += path[i];
        via += '"';
      }
      const FragmentDefinition* frag = fragments_[next];
      Report(frag->pos, base::Format("Cannot spread fragment \"%s\" within itself%s.", next, via),
             kNoFragmentCycles);
    }
    path.pop_back();
    index_in_path.erase(name);
  };
  for (const FragmentDefinition* frag : doc_->fragments) detect(frag->name);
}

// --- Overlapping fields ------------------------------------------------------

void Validator::CollectFieldMap(const Definition* parent, SelectionSet set, FieldMap* map) {
  for (const Selection* sel : set) {
    switch (sel->kind) {
      case SelectionKind::kField: {
        auto* field = static_cast<const Field*>(sel);
        // Meta fields have no definition here: their types never conflict.
        const FieldDefinition* def = parent && (parent->kind == DefinitionKind::kObject ||
                                                parent->kind == DefinitionKind::kInterface)
                                         ? parent->GetField(field->name)
                                         : nullptr;
        auto it = std::find_if(map->by_key.begin(), map->by_key.end(),
                               [&](const auto& e) { return e.first == field->alias; });
        if (it == map->by_key.end()) {
          map->by_key.push_back({field->alias, {}});
          it = map->by_key.end() - 1;
        }
        it->second.push_back({parent, field, def});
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
        const Definition* type =
            frag->type_condition.empty() ? parent : schema_.GetType(frag->type_condition);
        CollectFieldMap(type, frag->selection_set, map);
        break;
      }
    }
  }
}

const Validator::FieldMap& Validator::FieldsAndFragmentNames(const Definition* parent,
                                                             SelectionSet set) {
  static const FieldMap kEmpty;
  if (set.empty()) return kEmpty;
  auto it = field_maps_.find(set.data());
  if (it != field_maps_.end()) return it->second;
  FieldMap map;
  CollectFieldMap(parent, set, &map);
  return field_maps_.emplace(set.data(), std::move(map)).first->second;
}

const Validator::FieldMap* Validator::FragmentFieldMap(std::string_view name) {
  auto it = fragments_.find(name);
  if (it == fragments_.end()) return nullptr;
  return &FieldsAndFragmentNames(schema_.GetType(it->second->type_condition),
                                 it->second->selection_set);
}

bool Validator::Budget(Position pos) {
  if (overlap_abandoned_) return false;
  if (--comparisons_left_ >= 0) return true;
  overlap_abandoned_ = true;
  Report(pos,
         "The document selects too many fields of the same names, or combines too many "
         "fragments, to check that its fields can be merged.",
         kOverlappingFieldsCanBeMerged);
  return false;
}

bool Validator::PairCompared(std::string_view a, std::string_view b, bool mutex) {
  auto ia = fragment_index_.find(a), ib = fragment_index_.find(b);
  if (ia == fragment_index_.end() || ib == fragment_index_.end()) return true;
  uint64_t x = ia->second, y = ib->second;
  uint64_t key = x < y ? (x << 32 | y) : (y << 32 | x);
  auto it = compared_pairs_.find(key);
  if (it != compared_pairs_.end()) {
    // A pair compared as not mutually exclusive covers both cases.
    if (mutex || !it->second) return true;
    it->second = false;
    return false;
  }
  compared_pairs_.emplace(key, mutex);
  return false;
}

void Validator::FindConflictsWithin(const Definition* parent, SelectionSet set) {
  if (overlap_abandoned_) return;
  std::vector<Conflict> conflicts;
  const FieldMap& map = FieldsAndFragmentNames(parent, set);
  ConflictsWithin(map, &conflicts);
  const auto& names = map.fragment_names;
  for (size_t i = 0; i < names.size(); ++i) {
    ConflictsFieldsAndFragment(false, map, names[i], &conflicts);
    for (size_t j = i + 1; j < names.size(); ++j) {
      ConflictsBetweenFragments(false, names[i], names[j], &conflicts);
    }
  }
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

void Validator::ConflictsWithin(const FieldMap& map, std::vector<Conflict>* out) {
  for (const auto& [key, fields] : map.by_key) {
    for (size_t i = 0; i < fields.size(); ++i) {
      for (size_t j = i + 1; j < fields.size(); ++j) {
        Conflict c;
        if (FindConflict(false, key, fields[i], fields[j], &c)) out->push_back(std::move(c));
      }
    }
  }
}

void Validator::ConflictsBetween(bool mutex, const FieldMap& a, const FieldMap& b,
                                 std::vector<Conflict>* out) {
  for (const auto& [key, fields1] : a.by_key) {
    for (const auto& [key2, fields2] : b.by_key) {
      if (key2 != key) continue;
      for (const FieldAndDef& f1 : fields1) {
        for (const FieldAndDef& f2 : fields2) {
          Conflict c;
          if (FindConflict(mutex, key, f1, f2, &c)) out->push_back(std::move(c));
        }
      }
    }
  }
}

void Validator::ConflictsFieldsAndFragment(bool mutex, const FieldMap& map,
                                           std::string_view fragment, std::vector<Conflict>* out) {
  const FieldMap* map2 = FragmentFieldMap(fragment);
  if (!map2 || map2 == &map || overlap_abandoned_) return;
  ConflictsBetween(mutex, map, *map2, out);
  for (std::string_view referenced : map2->fragment_names) {
    if (PairCompared(referenced, fragment, mutex)) continue;
    ConflictsFieldsAndFragment(mutex, map, referenced, out);
  }
}

void Validator::ConflictsBetweenFragments(bool mutex, std::string_view a, std::string_view b,
                                          std::vector<Conflict>* out) {
  if (a == b) return;
  if (PairCompared(a, b, mutex)) return;
  auto frag = fragments_.find(a);
  if (frag == fragments_.end() || !Budget(frag->second->pos)) return;
  const FieldMap* m1 = FragmentFieldMap(a);
  const FieldMap* m2 = FragmentFieldMap(b);
  if (!m1 || !m2) return;
  ConflictsBetween(mutex, *m1, *m2, out);
  for (std::string_view r2 : m2->fragment_names) ConflictsBetweenFragments(mutex, a, r2, out);
  for (std::string_view r1 : m1->fragment_names) ConflictsBetweenFragments(mutex, r1, b, out);
}

void Validator::ConflictsBetweenSubSelections(bool mutex, const Definition* t1, SelectionSet s1,
                                              const Definition* t2, SelectionSet s2,
                                              std::vector<Conflict>* out) {
  const FieldMap& m1 = FieldsAndFragmentNames(t1, s1);
  const FieldMap& m2 = FieldsAndFragmentNames(t2, s2);
  ConflictsBetween(mutex, m1, m2, out);
  for (std::string_view f2 : m2.fragment_names) ConflictsFieldsAndFragment(mutex, m1, f2, out);
  for (std::string_view f1 : m1.fragment_names) ConflictsFieldsAndFragment(mutex, m2, f1, out);
  for (std::string_view f1 : m1.fragment_names) {
    for (std::string_view f2 : m2.fragment_names) ConflictsBetweenFragments(mutex, f1, f2, out);
  }
}

bool Validator::TypesConflict(const Type* t1, const Type* t2) {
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
  if ((d1 && d1->IsLeaf()) || (d2 && d2->IsLeaf())) return t1->name != t2->name;
  return false;
}

bool Validator::FindConflict(bool parents_mutex, std::string_view key, const FieldAndDef& f1,
                             const FieldAndDef& f2, Conflict* out) {
  if (!Budget(f1.field->pos)) return false;
  bool mutex = parents_mutex || (f1.parent != f2.parent && f1.parent && f2.parent &&
                                 f1.parent->kind == DefinitionKind::kObject &&
                                 f2.parent->kind == DefinitionKind::kObject);
  out->key = std::string(key);
  out->positions = {f1.field->pos, f2.field->pos};
  if (!mutex) {
    if (f1.field->name != f2.field->name) {
      out->reason =
          base::Format("\"%s\" and \"%s\" are different fields", f1.field->name, f2.field->name);
      return true;
    }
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

// --- Variable values ---------------------------------------------------------

// Text that holds a number: decimal, hexadecimal with a binary exponent, or
// inf, infinity or nan in any letter case, with an optional sign.
bool IsNumberText(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  if (lower.empty() || lower.find_first_of("in") != std::string::npos) {
    // No other words (strtod would take "nan(...)").
    if (!(lower.starts_with("0x"))) return false;
  }
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  return !(errno == ERANGE && std::isinf(d));
}

class VariableCoercer {
 public:
  explicit VariableCoercer(const Schema& schema) : schema_(schema) {}

  // Coerces `in` to `type`; on failure sets `reason` (and `at`, the path in
  // the value) and returns false. Only a variable's own value (`top`) of a
  // declared Int or Float becomes a number; numbers inside lists and input
  // objects keep their text, as the argument readers expect.
  bool Coerce(const RawValue& in, const Type* type, RawValue* out, bool top = false);

  std::string reason;
  std::string at;  // " at \"value.key[0]\"" style suffix

 private:
  bool Fail(std::string why) {
    reason = std::move(why);
    return false;
  }
  const Schema& schema_;
  std::vector<std::string> path_;
};

bool VariableCoercer::Coerce(const RawValue& in, const Type* type, RawValue* out, bool top) {
  if (in.IsNull()) {
    if (type->non_null) {
      return Fail(
          base::Format("Expected non-nullable type \"%s\" not to be null.", type->String()));
    }
    *out = RawValue::Null();
    return true;
  }
  if (type->IsList()) {
    if (in.kind != RawValue::Kind::kList) {
      RawValue item;
      if (!Coerce(in, type->elem, &item)) return false;
      *out = RawValue::List({std::move(item)});
      return true;
    }
    std::vector<RawValue> items(in.list.size());
    for (size_t i = 0; i < in.list.size(); ++i) {
      if (!Coerce(in.list[i], type->elem, &items[i])) {
        at = base::Format("[%d]", static_cast<long long>(i)) + at;
        return false;
      }
    }
    *out = RawValue::List(std::move(items));
    return true;
  }
  const Definition* named = schema_.GetType(type->name);
  if (!named) return Fail(base::Format("Unknown type \"%s\".", type->name));
  switch (named->kind) {
    case DefinitionKind::kInputObject: {
      if (in.kind != RawValue::Kind::kObject) {
        return Fail(base::Format("Expected type \"%s\" to be an object.", named->name));
      }
      std::vector<RawMember> members;
      for (const RawMember& m : in.object) {
        const InputValueDefinition* fd = named->GetInputField(m.key);
        if (!fd) {
          return Fail(
              base::Format("Field \"%s\" is not defined by type \"%s\".", m.key, named->name));
        }
        RawValue v;
        if (!Coerce(m.value, fd->type, &v)) {
          at = "." + m.key + at;
          return false;
        }
        members.push_back({m.key, std::move(v)});
      }
      for (const InputValueDefinition* fd : named->input_fields) {
        if (in.Get(fd->name)) continue;
        if (fd->default_value) {
          members.push_back({std::string(fd->name), ValueOf(*fd->default_value, Variables())});
        } else if (fd->type->non_null) {
          return Fail(base::Format("Field \"%s\" of required type \"%s\" was not provided.",
                                   fd->name, fd->type->String()));
        }
      }
      *out = RawValue::Object(std::move(members));
      return true;
    }
    case DefinitionKind::kEnum:
      if (in.kind != RawValue::Kind::kString || !named->GetEnumValue(in.text)) {
        return Fail(
            base::Format("Value %s does not exist in \"%s\" enum.", in.ToJSON(), named->name));
      }
      *out = in;
      return true;
    case DefinitionKind::kScalar:
      break;
    default:
      return Fail(base::Format("Type \"%s\" is not an input type.", named->name));
  }
  if (!named->builtin) {
    *out = in;  // custom scalars take any value
    return true;
  }
  std::string_view name = named->name;
  using K = RawValue::Kind;
  if (name == "Int") {
    if (in.kind == K::kNumber || in.kind == K::kInt || in.kind == K::kFloat) {
      double d = in.kind == K::kInt     ? static_cast<double>(in.integer)
                 : in.kind == K::kFloat ? in.number
                                        : std::strtod(in.text.c_str(), nullptr);
      if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) {
        return Fail(
            base::Format("Int cannot represent non 32-bit signed integer value: %s", in.ToJSON()));
      }
      *out = top ? RawValue::Int(static_cast<int64_t>(d)) : in;
      return true;
    }
    return Fail(base::Format("Int cannot represent non-integer value: %s", in.ToJSON()));
  }
  if (name == "Float") {
    if (in.kind == K::kNumber || in.kind == K::kInt || in.kind == K::kFloat) {
      double d = in.kind == K::kInt     ? static_cast<double>(in.integer)
                 : in.kind == K::kFloat ? in.number
                                        : std::strtod(in.text.c_str(), nullptr);
      if (!std::isfinite(d)) {
        return Fail(base::Format("Float cannot represent non numeric value: %s", in.ToJSON()));
      }
      *out = top ? RawValue::Float(d) : in;
      return true;
    }
    if (in.kind == K::kString && IsNumberText(in.text)) {
      *out = in;  // text that holds a number is parsed by the reader
      return true;
    }
    return Fail(base::Format("Float cannot represent non numeric value: %s", in.ToJSON()));
  }
  if (name == "String" || name == "ID") {
    if (in.kind == K::kString || in.kind == K::kNumber) {
      *out = in;
      return true;
    }
    if (in.kind == K::kInt && name == "ID") {
      *out = in;
      return true;
    }
    return Fail(
        base::Format("%s cannot represent a non string value: %s", std::string(name), in.ToJSON()));
  }
  if (name == "Boolean") {
    if (in.kind == K::kBool) {
      *out = in;
      return true;
    }
    return Fail(base::Format("Boolean cannot represent a non boolean value: %s", in.ToJSON()));
  }
  *out = in;
  return true;
}

}  // namespace

ErrorList Validate(const Schema& schema, QueryDocument* doc) {
  return Validator(schema, doc).Run();
}

std::expected<Variables, ErrorList> CoerceVariableValues(const Schema& schema,
                                                         const OperationDefinition& op,
                                                         const Variables& input) {
  ErrorList errors;
  std::vector<RawMember> out;
  if (!input.IsNull() && input.kind != RawValue::Kind::kObject) {
    errors.push_back(GraphQLError::At(op.pos, "Variables must be provided as an object."));
    return std::unexpected(std::move(errors));
  }
  for (const VariableDefinition& var : op.variable_definitions) {
    const RawValue* given = input.Get(var.name);
    const Definition* named = schema.GetType(var.type->NamedType());
    if (!named || !named->IsInputType()) {
      errors.push_back(GraphQLError::At(
          var.pos, base::Format("Variable \"$%s\" expected value of type \"%s\" which cannot be "
                                "used as an input type.",
                                var.name, var.type->String())));
      continue;
    }
    if (!given) {
      if (var.default_value) {
        out.push_back({std::string(var.name), ValueOf(*var.default_value, Variables())});
      } else if (var.type->non_null) {
        errors.push_back(GraphQLError::At(
            var.pos, base::Format("Variable \"$%s\" of required type \"%s\" was not provided.",
                                  var.name, var.type->String())));
      }
      continue;
    }
    if (given->IsNull() && var.type->non_null) {
      errors.push_back(GraphQLError::At(
          var.pos, base::Format("Variable \"$%s\" of non-null type \"%s\" must not be null.",
                                var.name, var.type->String())));
      continue;
    }
    VariableCoercer coercer(schema);
    RawValue value;
    if (!coercer.Coerce(*given, var.type, &value, /*top=*/true)) {
      std::string where =
          coercer.at.empty() ? std::string() : base::Format(" at \"%s%s\"", var.name, coercer.at);
      errors.push_back(GraphQLError::At(
          var.pos, base::Format("Variable \"$%s\" got invalid value %s%s; %s", var.name,
                                given->ToJSON(), where, coercer.reason)));
      continue;
    }
    out.push_back({std::string(var.name), std::move(value)});
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return RawValue::Object(std::move(out));
}

}  // namespace graphql
