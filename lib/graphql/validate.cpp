/*
 * Validates a parsed GraphQL document against a schema and, in the same walk, writes what it
 * resolves (definitions, expected types, fragments, variables) into the document's nodes. Run
 * first registers the fragments by name, then walks the fragments and the operations, and each
 * walk fills a Scope with the variable uses and spreads it meets. The rules that span definitions
 * come last, because they follow those scopes from one fragment to the next: variable definitions
 * and positions, unused fragments, cycles. An error does not stop the walk; where a type cannot be
 * resolved, null is passed down, so that one mistake does not set off others below it while
 * variables and spreads are still recorded.
 */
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
#include "graphql/overlap.h"

namespace gqlserver {

namespace {

// The rule names that Report attaches to errors. Some stand for more than one check:
// kKnownDirectives, for instance, covers both an unknown directive and a known one in the wrong
// place.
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
constexpr char kUniqueInputFieldNames[] = "UniqueInputFieldNames";
constexpr char kMaxIntrospectionDepth[] = "MaxIntrospectionDepth";
constexpr char kKnownOperationTypes[] = "KnownOperationTypes";

// A use of a variable, with the type expected where it stands.
struct VariableUse {
  // Not const, since CheckVariableUses stores the matching definition in it. For a variable, the
  // value's `raw` is the name that is compared with the definitions.
  Value* value;
  const Type* type;       // null when unknown
  bool location_default;  // the argument or input field has a default
  bool nullable = false;  // `type` stands without its non-null mark
};

// What one operation or fragment holds directly: variable uses and spreads.
struct Scope {
  // Kept rather than checked on the spot: a fragment can be reached from several operations, each
  // with its own variable definitions, so its uses are judged once per operation.
  std::vector<VariableUse> uses;
  // Holds only names that are in fragments_, as CheckSelectionSet leaves out unknown ones. A name
  // spread twice stands here twice, so those who follow the list keep a set of the names seen.
  std::vector<std::string_view> spreads;
};

// Whether entry i of `list` has the name of an earlier entry: the test of
// every rule that allows a name once in a list. With `first_repeat` only the
// first repetition counts, so a name given three times is reported once.
template <typename List, typename NameOf>
bool Repeated(const List& list, size_t i, NameOf name_of, bool first_repeat = false) {
  size_t earlier = 0;
  // For a, a, a with `first_repeat`, the second entry counts one earlier match and is a
  // repetition, the third counts two and is not. Without it the loop stops at the first match and
  // both entries are repetitions. Each call scans from the start, so checking a whole list takes
  // quadratic time.
  for (size_t j = 0; j < i && (earlier == 0 || first_repeat); ++j) {
    earlier += name_of(list[j]) == name_of(list[i]);
  }
  return first_repeat ? earlier == 1 : earlier > 0;
}

constexpr auto kNameOf = [](const auto& entry) -> std::string_view {
  // Lets one functor serve lists of pointers, such as the operations, and lists of values, such as
  // arguments and directives.
  if constexpr (requires { entry->name; }) {
    return entry->name;
  } else {
    return entry.name;
  }
};

// Serves one document, once: Run moves the errors out and leaves the maps filled. The maps are
// keyed by views of names, not by copies, so the document's names must stay in place while it
// runs.
class Validator {
 public:
  Validator(const Schema& schema, QueryDocument* doc) : schema_(schema), doc_(doc) {}

  ErrorList Run();

 private:
  void Report(Position pos, std::string message, const char* rule) {
    errors_.push_back(GraphQLError::At(pos, std::move(message), rule));
  }
  // "There can be only one <what> named "<name>"."
  void ReportRepeatedName(Position pos, std::string_view what, std::string_view name,
                          const char* rule) {
    Report(pos, base::Format("There can be only one %s named \"%s\".", what, name), rule);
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

  const FieldDefinition* FieldDef(const Definition* parent, std::string_view name) const;

  const Schema& schema_;
  QueryDocument* doc_;
  ErrorList errors_;
  std::unordered_map<std::string_view, FragmentDefinition*> fragments_;
  std::unordered_map<std::string_view, Scope> fragment_scopes_;
  // Parallel to the document's operations: entry i belongs to operation i.
  std::vector<Scope> operation_scopes_;
  std::unordered_map<std::string_view, uint32_t> fragment_index_;
  // Whether a fragment entered at an introspection depth goes too deep.
  std::map<std::pair<const FragmentDefinition*, int>, bool> introspection_depths_;
  // Must stay below the members it is built from, as members are initialised in the order of
  // declaration. The fragment maps are still empty then; Run fills them before the first selection
  // set is checked.
  OverlapChecker overlap_{schema_, fragments_, fragment_index_, errors_};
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
    if (Repeated(doc_->operations, i, kNameOf)) {
      ReportRepeatedName(op->pos, "operation", op->name, kUniqueOperationNames);
    }
  }
  // One anonymous operation alone is fine. With a named one beside it only the anonymous one is
  // reported; of two anonymous ones, both are.
  if (anonymous > 0 && doc_->operations.size() > 1) {
    for (const OperationDefinition* op : doc_->operations) {
      if (op->name.empty()) {
        Report(op->pos, "This anonymous operation must be the only defined operation.",
               kLoneAnonymousOperation);
      }
    }
  }
  // All fragments must be registered before any selection set is walked, since a spread may name a
  // fragment that is defined further down.
  for (FragmentDefinition* frag : doc_->fragments) {
    // Numbers the names in order of first appearance. For A, B, A the map gets A = 0 and B = 1;
    // the third call inserts nothing, so the numbers have no gaps.
    fragment_index_.emplace(frag->name, static_cast<uint32_t>(fragment_index_.size()));
    // A failed emplace leaves the first fragment of the name in the map, so that is the one
    // spreads resolve to.
    if (!fragments_.emplace(frag->name, frag).second) {
      ReportRepeatedName(frag->pos, "fragment", frag->name, kUniqueFragmentNames);
    }
  }
  for (FragmentDefinition* frag : doc_->fragments) {
    // A second fragment of a name is checked too, though spreads use the first.
    Scope duplicate;
    // The uses and spreads of a repeated fragment are dropped with `duplicate`, so they do not mix
    // with those of the fragment that spreads reach. The pointer into the map stays good because
    // unordered_map does not move its elements.
    CheckFragment(frag,
                  fragments_[frag->name] == frag ? &fragment_scopes_[frag->name] : &duplicate);
  }
  // Sized once, before pointers to the entries are handed out; growing the vector during the walk
  // would invalidate them.
  operation_scopes_.resize(doc_->operations.size());
  for (size_t i = 0; i < doc_->operations.size(); ++i) {
    CheckOperation(doc_->operations[i], &operation_scopes_[i]);
  }
  // A separate loop after all walks: an operation's variables may be used in any fragment it
  // reaches, so every scope has to be complete by now.
  for (size_t i = 0; i < doc_->operations.size(); ++i) {
    CheckVariableUses(doc_->operations[i], operation_scopes_[i]);
    if (doc_->operations[i]->operation == Operation::kSubscription) {
      CheckSubscription(doc_->operations[i]);
    }
  }
  CheckUnusedFragments();
  CheckFragmentCycles();
  // A plain return would copy, because errors_ is a member and not a local variable.
  return std::move(errors_);
}

void Validator::CheckOperation(OperationDefinition* op, Scope* scope) {
  // Without a root type the walk goes on with a null parent: field names go unchecked, but
  // variables, directives and fragment spreads still get their checks.
  const Definition* root = schema_.RootType(op->operation);
  if (!root) {
    Report(op->pos,
           base::Format("The schema does not support %s operations.",
                        std::string(OperationName(op->operation))),
           kKnownOperationTypes);
  }
  auto& vars = op->variable_definitions;
  for (size_t i = 0; i < vars.size(); ++i) {
    VariableDefinition& var = vars[i];
    if (Repeated(vars, i, kNameOf)) {
      ReportRepeatedName(var.pos, "variable", "$" + std::string(var.name), kUniqueVariableNames);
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
      // Not set for an unknown or non-input type. CheckVariableUses then skips the position check
      // for this variable, which has had its error here.
      var.definition = named;
      if (var.default_value) {
        // Thrown away after the check, so nothing inside a default value counts as the operation's
        // use of a variable.
        Scope none;
        CheckValue(var.default_value, var.type, false, &none);
      }
    }
    // Given the operation's own scope, so a variable in a directive's argument counts as used.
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
    // The type exists but cannot have fields selected on it. Treating it as unknown avoids an
    // error for each field of the fragment on top of this one.
    type = nullptr;
  }
  frag->definition = type;
  CheckDirectives(frag->directives, DirectiveLocation::kFragmentDefinition, scope);
  CheckSelectionSet(frag->selection_set, type, scope);
}

// `parent` is null when the type is unknown; the checks that need it are then skipped. `scope`
// belongs to the enclosing operation or fragment and is passed on unchanged through nested sets.
void Validator::CheckSelectionSet(SelectionSet set, const Definition* parent, Scope* scope) {
  for (Selection* sel : set) {
    switch (sel->kind) {
      case SelectionKind::kField:
        CheckField(static_cast<Field*>(sel), parent, scope);
        break;
      case SelectionKind::kInlineFragment: {
        auto* frag = static_cast<InlineFragment*>(sel);
        frag->object_definition = parent;
        // An inline fragment without a type condition selects on the type around it. With one that
        // resolves, its own type is used below, even if it cannot overlap the parent, so its
        // fields are still checked.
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
          // Looked up by name instead of read from the fragment's `definition`, which
          // CheckFragment has not yet set for a fragment further down the document. An unknown or
          // non-composite type is passed over here, as the fragment itself gets that error.
          const Definition* type = schema_.GetType(it->second->type_condition);
          if (parent && type && type->IsComposite() && !schema_.TypesOverlap(type, parent)) {
            Report(spread->pos,
                   base::Format("Fragment \"%s\" cannot be spread here as objects of type \"%s\" "
                                "can never be of type \"%s\".",
                                spread->name, parent->name, type->name),
                   kPossibleFragmentSpreads);
          }
          // The fragment's content is not walked from here. It is walked once, by Run, and the
          // name recorded here links the two scopes for the later rules; this also keeps fragment
          // cycles from making the walk endless.
          scope->spreads.push_back(spread->name);
        }
        CheckDirectives(spread->directives, DirectiveLocation::kFragmentSpread, scope);
        break;
      }
    }
  }
  // Called for each selection set once its members are checked. Nested sets had their call first,
  // during the recursion in the loop, and the fields directly in `set` carry their definitions by
  // now.
  overlap_.FindConflictsWithin(parent, set);
}

const FieldDefinition* Validator::FieldDef(const Definition* parent, std::string_view name) const {
  // Null stands for both an unknown parent and a missing field. Callers tell them apart by
  // `parent`, and only the second is an error.
  if (!parent) return nullptr;
  if (name == "__typename") return parent->IsComposite() ? TypenameField() : nullptr;
  // The introspection entry points exist on the query root alone and are supplied here rather than
  // looked up among the type's fields. On any other type `__schema` goes through the ordinary
  // lookup.
  if (parent == schema_.query()) {
    if (name == "__schema") return SchemaField();
    if (name == "__type") return TypeField();
  }
  // A union has no fields of its own; `__typename`, handled above, is all that can be selected on
  // it directly.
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
  // Called even when the field is unknown: null definitions make the arguments untyped, and the
  // variables in them still count as used.
  CheckArguments(field->arguments, def ? &def->arguments : nullptr,
                 parent ? parent->name : std::string_view(), field->name, false, scope, field->pos);
  CheckDirectives(field->directives, DirectiveLocation::kField, scope);

  const Definition* type = def ? schema_.GetType(def->type->NamedType()) : nullptr;
  // When the field or its type is unknown, neither selection rule can be decided, so both are
  // skipped.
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
  // Each introspection entry starts its own count at depth 0, with no fragment entered yet.
  if (field->name == "__schema" || field->name == "__type") {
    std::vector<const FragmentDefinition*> seen;
    if (IntrospectionTooDeep(field, &seen, 0)) {
      Report(field->pos, "Maximum introspection depth exceeded", kMaxIntrospectionDepth);
    }
  }
  if (!field->selection_set.empty()) {
    // A leaf that was wrongly given a selection passes null on, so its subfields are not reported
    // one by one after the error above.
    CheckSelectionSet(field->selection_set, type && type->IsComposite() ? type : nullptr, scope);
  }
}

// Tells whether some path below `sel` meets three of the list fields named in the kField case.
// `depth` is passed by value, so only nesting adds up: `fields { type { fields { type { fields {
// name } } } } }` reaches 1, 2, 3 and is too deep, while three such fields side by side each reach
// 1. `seen` holds the fragments on the current path.
bool Validator::IntrospectionTooDeep(const Selection* sel,
                                     std::vector<const FragmentDefinition*>* seen, int depth) {
  SelectionSet children;
  switch (sel->kind) {
    case SelectionKind::kFragmentSpread: {
      auto it = fragments_.find(static_cast<const FragmentSpread*>(sel)->name);
      if (it == fragments_.end()) return false;
      const FragmentDefinition* frag = it->second;
      // Entering a fragment that is already on the path would recurse without end. The cycle
      // itself is reported by CheckFragmentCycles.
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
      // Only the current path matters, so the fragment is taken off again; a sibling may spread it
      // without forming a cycle.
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
    Directive& dir = directives[i];
    const DirectiveDefinition* def = schema_.GetDirective(dir.name);
    if (!def) {
      Report(dir.pos, base::Format("Unknown directive \"@%s\".", dir.name), kKnownDirectives);
      // No definitions to check against, but variables in the arguments must be recorded, or they
      // would be reported as unused too.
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
    // Each repetition is reported: `@a @a @a` gives two errors if the directive is not repeatable.
    if (!def->repeatable && Repeated(directives, i, kNameOf)) {
      Report(
          dir.pos,
          base::Format("The directive \"@%s\" can only be used once at this location.", dir.name),
          kUniqueDirectivesPerLocation);
    }
    CheckArguments(dir.arguments, &def->arguments, {}, dir.name, true, scope, dir.pos);
  }
}

void Validator::CheckArguments(std::span<const Argument> args,
                               const List<InputValueDefinition>* defs, std::string_view type,
                               std::string_view owner, bool on_directive, Scope* scope,
                               Position pos) {
  // Null `defs` means that the field or directive is unknown. The arguments then get no name or
  // type check, and the test for required ones below is skipped.
  for (size_t i = 0; i < args.size(); ++i) {
    const Argument& arg = args[i];
    if (Repeated(args, i, kNameOf, /*first_repeat=*/true)) {
      ReportRepeatedName(arg.pos, "argument", arg.name, kUniqueArgumentNames);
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
      // The default is passed on because it matters for a variable: it lets a nullable variable
      // stand where a non-null type is expected.
      CheckValue(arg.value, def->type, def->default_value != nullptr, scope);
    } else {
      CheckUntyped(arg.value, scope);
    }
  }
  if (!defs) return;
  for (const InputValueDefinition* d : *defs) {
    // Only a non-null argument without a default is required: `x: Int!` must be given, `x: Int! =
    // 5` and `x: Int` may be left out.
    if (!d->type->non_null || d->default_value) continue;
    bool given = false;
    // Tests presence by name alone. An explicit null counts as given here and is reported by
    // CheckValue instead.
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
      // With a null type, CheckVariableUses still requires the variable to be defined and counts
      // it as used, but does not compare types.
      scope->uses.push_back({value, nullptr, false});
      break;
    case ValueKind::kList:
      for (Value* item : value->list) CheckUntyped(item, scope);
      break;
    case ValueKind::kObject:
      for (size_t i = 0; i < value->fields.size(); ++i) {
        if (Repeated(value->fields, i, kNameOf)) {
          ReportRepeatedName(value->fields[i].pos, "input field", value->fields[i].name,
                             kUniqueInputFieldNames);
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
    // Parsing into 64 bits lets 2147483648 be read and then fail the range test; a literal beyond
    // 64 bits fails in `from_chars` with an error code. Both are refused.
    return res.ec == std::errc() && i >= INT32_MIN && i <= INT32_MAX;
  }
  if (name == "Float") {
    // A literal that no finite 64-bit float holds is not a Float (input
    // coercion of Float in the GraphQL specification).
    if (kind != ValueKind::kInt && kind != ValueKind::kFloat) return false;
    // `strtod` needs a terminated string, hence the copy. It returns infinity on overflow, so
    // 1e400 is refused, while a literal too small to represent, such as 1e-400, comes out finite
    // and is accepted.
    return std::isfinite(std::strtod(std::string(value.raw).c_str(), nullptr));
  }
  if (name == "String") return kind == ValueKind::kString || kind == ValueKind::kBlockString;
  if (name == "Boolean") return kind == ValueKind::kBoolean;
  if (name == "ID") {
    return kind == ValueKind::kString || kind == ValueKind::kBlockString || kind == ValueKind::kInt;
  }
  return true;
}

void Validator::CheckValue(Value* value, const Type* type, bool location_default, Scope* scope) {
  // Set before any check, so the value keeps its expected type even when it turns out not to
  // match.
  value->expected_type = type;
  // A variable has no literal to check. Its use is recorded and compared with the definition once
  // the operations that reach it are known.
  if (value->kind == ValueKind::kVariable) {
    scope->uses.push_back({value, type, location_default});
    return;
  }
  // Handled before lists, so null for `[Int!]` is accepted as the list itself being null, whereas
  // the entry in `[null]` is checked against `Int!` and reported.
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
      // A single value may stand for a list of one, so 5 is accepted for `[Int]`, and for
      // `[[Int]]` by way of a second round. Each round sets expected_type to the element type, so
      // the next line puts the list type back.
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
  // The callers follow this with CheckUntyped, because a value of the wrong kind, such as a list
  // where an Int is expected, may still hold variables.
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
      // Tells that this object literal was matched to an input type; objects inside custom scalars
      // do not get it from here.
      value->input_definition = named;
      for (size_t i = 0; i < value->fields.size(); ++i) {
        const ObjectField& f = value->fields[i];
        if (Repeated(value->fields, i, kNameOf)) {
          ReportRepeatedName(f.pos, "input field", f.name, kUniqueInputFieldNames);
        }
        const InputValueDefinition* fd = named->GetInputField(f.name);
        if (!fd) {
          Report(f.pos,
                 base::Format("Field \"%s\" is not defined by type \"%s\".", f.name, named->name),
                 kValuesOfCorrectType);
          // The unknown field has been reported; its value is walked only for variables and
          // repeated names.
          CheckUntyped(f.value, scope);
        } else {
          CheckValue(f.value, fd->type, fd->default_value != nullptr, scope);
        }
      }
      for (const InputValueDefinition* fd : named->input_fields) {
        // The same rule as for arguments: non-null and without a default means required. A field
        // given as null passes here and is caught by CheckValue through its own type.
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
      // An enum value is a bare name, so RED may match while the string "RED" is refused, even if
      // the enum has a value of that name.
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
      // The other kinds have no literal rule here; the value is walked only for its variables.
      CheckUntyped(value, scope);
      return;
  }
}

// Any literal; the entries of a list (at any depth) are taken as the same
// scalar, nullable.
void Validator::CheckCustomScalar(Value* value, const Type* type, Scope* scope) {
  if (value->kind != ValueKind::kList) {
    // Entries of an object have no type that the schema could tell, so variables inside one are
    // recorded as untyped. Only variables that are list entries keep the scalar's type.
    CheckUntyped(value, scope);
    return;
  }
  for (Value* v : value->list) {
    v->expected_type = type;
    if (v->kind == ValueKind::kVariable) {
      // For an argument of a custom scalar type `JSON!` given `[$a]`, the non-null mark belongs to
      // the list as a whole. The flag removes it from the entry, so `$a: JSON` is allowed there.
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
  // Indexed because the list grows during the loop, which may invalidate iterators. The inner loop
  // runs over a vector inside a Scope, which does not move. `seen` admits each fragment once, so
  // cycles end.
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
      // Counted before the definition is looked up, and over all scopes, so a variable used only
      // in a nested fragment is not reported as unused.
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
      // When several operations reach the same fragment, each of them sets this in turn, so the
      // value ends up with the definition from the last one that has the variable.
      use.value->variable = def;
      // Without both types there is nothing to compare; the unknown one has been reported
      // elsewhere or could not be told.
      if (!use.type || !def->definition) continue;
      const Type* var_type = def->type;
      // A local copy without the non-null mark. `use_type` may point to it, so it has to last
      // until the end of this round of the loop.
      Type stripped = Stripped(use.type);
      const Type* use_type = use.nullable ? &stripped : use.type;
      bool allowed;
      if (use_type->non_null && !var_type->non_null) {
        // A nullable variable may fill a non-null position if a default covers its absence. For
        // `Int!`, `$n: Int = 5` passes, and so does `$n: Int` when the argument has a default;
        // `$n: Int = null` does not pass by its own default. The types are then compared without
        // the mark, since with it `Int` would not fit `Int!`.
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
  // CheckOperation has already reported that the schema has no subscription type.
  if (!root) return;
  std::vector<std::string_view> satisfies{root->name};
  for (const Definition* d : schema_.GetImplements(root)) satisfies.push_back(d->name);
  // Fragments are expanded, so fields that come in through a spread count as top-level fields too.
  // The list of names is what a type condition may say to apply to the root type.
  auto fields = CollectFields(op->selection_set, satisfies, Variables());
  std::string_view label = op->name.empty() ? std::string_view("Anonymous Subscription") : op->name;
  // Aliases of one field count once: execution refuses more than one stream.
  std::vector<std::string_view> names;
  for (const CollectedField& f : fields) {
    if (std::find(names.begin(), names.end(), f.name()) != names.end()) continue;
    names.push_back(f.name());
    // Tested for exactly two, so there is one error however many fields follow: for a, b, c it is
    // placed at b.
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
    // Checked apart from the count, so a subscription that selects only `__typename` is refused as
    // well.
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
  // Starts from all operations together, since a fragment is used if at least one of them reaches
  // it. Being spread by an unreached fragment is not enough: if A spreads B and nothing spreads A,
  // both are reported.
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
    // Goes by name, so repeated fragments of one name are either all reported or all passed over.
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
  // Depth-first walk over the spreads. `visited` lets each fragment be expanded once in the whole
  // search, while `path` and `index_in_path` hold just the chain from the starting fragment to the
  // current one. It is a std::function because a lambda cannot name itself.
  std::function<void(std::string_view)> detect = [&](std::string_view name) {
    if (!visited.insert(name).second) return;
    auto scope = fragment_scopes_.find(name);
    if (scope == fragment_scopes_.end()) return;
    index_in_path[name] = path.size();
    path.push_back(name);
    for (std::string_view next : scope->second.spreads) {
      auto at = index_in_path.find(next);
      // Not on the current chain, so this spread closes no cycle; `detect` returns at once if the
      // fragment was expanded before.
      if (at == index_in_path.end()) {
        detect(next);
        continue;
      }
      std::string via;
      // The names after `next` on the path are the way back to it. For A to B to C to A the path
      // is A, B, C and A has index 0, which gives: via "B", "C". A fragment that spreads itself
      // has nothing after it, and the message ends at "itself".
      for (size_t i = at->second + 1; i < path.size(); ++i) {
        via += via.empty() ? " via " : ", ";
        via += '"';
        via += path[i];
        via += '"';
      }
      // Finds an entry, because scopes record only spreads of known fragments. The error is placed
      // at the definition of the fragment that closes the cycle, not at the spread.
      const FragmentDefinition* frag = fragments_[next];
      Report(frag->pos, base::Format("Cannot spread fragment \"%s\" within itself%s.", next, via),
             kNoFragmentCycles);
    }
    // Taken off both, so that a fragment reached by two branches, as when A spreads B and C and C
    // spreads B, is not mistaken for a cycle.
    path.pop_back();
    index_in_path.erase(name);
  };
  for (const FragmentDefinition* frag : doc_->fragments) detect(frag->name);
}

}  // namespace

// Changes `doc` as well as checking it: its nodes receive pointers to the schema's definitions and
// to other nodes of the document, so the schema must outlive any use of them. An empty list means
// that no rule was found broken.
ErrorList Validate(const Schema& schema, QueryDocument* doc) {
  return Validator(schema, doc).Run();
}

}  // namespace gqlserver
