/*
 * Builds a checked schema from source text and answers questions about its types. Loading parses
 * the sources together with the prelude, hands the document to the schema, and lets SchemaBuilder
 * fill the lookup tables, merge extensions, pick the root types and record which types belong to
 * which. The type relations are sealed before the detailed checks run, because those checks query
 * them. The first failed check stops the build and its error is returned in place of a schema.
 */
#include "graphql/schema.h"

#include <algorithm>
#include <functional>
#include <string>

#include "base/format.h"

namespace gqlserver {

const Definition* Schema::RootType(Operation op) const {
  switch (op) {
    case Operation::kQuery:
      return query_;
    case Operation::kMutation:
      return mutation_;
    case Operation::kSubscription:
      return subscription_;
  }
  return nullptr;
}

// The index maps a name to a position in types_, and an unknown name gives null.
const Definition* Schema::GetType(std::string_view name) const {
  auto it = type_index_.find(name);
  return it == type_index_.end() ? nullptr : types_[it->second];
}

const DirectiveDefinition* Schema::GetDirective(std::string_view name) const {
  auto it = directive_index_.find(name);
  return it == directive_index_.end() ? nullptr : it->second;
}

void Schema::Relation::Seal() {
  std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
    // std::less gives a total order over unrelated pointers, which a plain < does not promise. Get
    // must search with the same comparison.
    return std::less<const Definition*>()(a.first, b.first);
  });
  from_.reserve(pairs_.size());
  to_.reserve(pairs_.size());
  for (const auto& [from, to] : pairs_) {
    from_.push_back(from);
    to_.push_back(to);
  }
  pairs_ = {};
}

// The matching range in from_ has the same offsets in to_. With from_ = I,U,U, asking for U gives
// offset 1 and length 2. A key with no pairs gives an empty span. The span points into to_, so it
// is valid only as long as the schema.
std::span<const Definition* const> Schema::Relation::Get(const Definition* from) const {
  auto [lo, hi] =
      std::equal_range(from_.begin(), from_.end(), from, std::less<const Definition*>());
  return std::span<const Definition* const>(to_).subspan(lo - from_.begin(), hi - lo);
}

std::span<const Definition* const> Schema::GetPossibleTypes(const Definition* def) const {
  return possible_types_.Get(def);
}

std::span<const Definition* const> Schema::GetImplements(const Definition* def) const {
  return implements_.Get(def);
}

// An object is recorded as its own possible type, so this also holds when both arguments are the
// same object type.
bool Schema::IsPossibleType(const Definition* abstract, const Definition* object) const {
  for (const Definition* t : GetPossibleTypes(abstract)) {
    if (t == object) return true;
  }
  return false;
}

// Two types overlap when some object type is possible for both. For a union of Cat and Dog against
// an interface that only Dog implements, Cat fails, Dog matches, and the answer is true. Types
// without possible types, such as scalars, overlap only with themselves.
bool Schema::TypesOverlap(const Definition* a, const Definition* b) const {
  if (a == b) return true;
  for (const Definition* x : GetPossibleTypes(a)) {
    if (IsPossibleType(b, x)) return true;
  }
  return false;
}

namespace {
// These definitions describe the introspection fields. They refer to one another by address, so
// they need static storage: the argument list of __type is a view of the array below, not a copy.
const Type kStringNonNull{"String", nullptr, true, {}};
const Type kSchemaNonNull{"__Schema", nullptr, true, {}};
const Type kTypeNullable{"__Type", nullptr, false, {}};
InputValueDefinition kTypeNameArgument{{}, "name", &kStringNonNull, nullptr, {}, {}};
InputValueDefinition* const kTypeArguments[] = {&kTypeNameArgument};
const FieldDefinition kTypenameField{
    "The name of the current Object type at runtime.", "__typename", {}, &kStringNonNull, {}, {}};
const FieldDefinition kSchemaField{
    "Access the current type schema of this server.", "__schema", {}, &kSchemaNonNull, {}, {}};
const FieldDefinition kTypeField{"Request the type information of a single type.",
                                 "__type",
                                 List<InputValueDefinition>(kTypeArguments),
                                 &kTypeNullable,
                                 {},
                                 {}};
}  // namespace

const FieldDefinition* TypenameField() { return &kTypenameField; }
const FieldDefinition* SchemaField() { return &kSchemaField; }
const FieldDefinition* TypeField() { return &kTypeField; }

// Peels both types one layer at a time. For sub [Dog!]! and super [Pet], the outer non-null of sub
// is dropped, both lists are opened, the inner non-null is dropped, and Dog is then looked up
// among the possible types of Pet. The other way round fails at once, since a nullable type cannot
// stand in for a non-null one.
bool IsTypeSubTypeOf(const Schema& schema, const Type* sub, const Type* super) {
  if (super->non_null) {
    if (!sub->non_null) return false;
    // Only the outer flag is cleared, on local copies, because the originals belong to the schema
    // document. The element pointers are still shared, which is fine as they are only read.
    Type a = *sub, b = *super;
    a.non_null = b.non_null = false;
    return IsTypeSubTypeOf(schema, &a, &b);
  }
  if (sub->non_null) {
    Type a = *sub;
    a.non_null = false;
    return IsTypeSubTypeOf(schema, &a, super);
  }
  if (super->IsList()) return sub->IsList() && IsTypeSubTypeOf(schema, sub->elem, super->elem);
  // Here super is not a list, so a list can never fit it, whatever its element type.
  if (sub->IsList()) return false;
  if (sub->name == super->name) return true;
  const Definition* abstract = schema.GetType(super->name);
  const Definition* object = schema.GetType(sub->name);
  if (!abstract || !object || !abstract->IsAbstract()) return false;
  return schema.IsPossibleType(abstract, object) ||
         (object->kind == DefinitionKind::kInterface && [&] {
           // Possible types hold objects only, so an interface that implements another interface
           // has to be found through its own list of implemented types.
           for (const Definition* i : schema.GetImplements(object)) {
             if (i == abstract) return true;
           }
           return false;
         }());
}

// Names the element a check is about ("Query.a", "Query.a(x:)", "@d(x:)");
// formatted only when a check fails.
struct Where {
  std::string_view type;  // a type, or a directive's name with its "@"
  std::string_view field;
  std::string_view argument;
  bool directive = false;

  // The "@" is added here when the flag is set: type "d" with argument "x" gives "@d(x:)", while
  // type "Query" with field "a" and argument "x" gives "Query.a(x:)".
  std::string Text() const {
    std::string out = directive ? "@" + std::string(type) : std::string(type);
    if (!field.empty()) out += "." + std::string(field);
    if (!argument.empty()) out += "(" + std::string(argument) + ":)";
    return out;
  }
  // Narrows an element to one of its arguments while keeping its type, field and directive flag.
  // The parts are views, so the names must outlive the result.
  Where Argument(std::string_view name) const { return {type, field, name, directive}; }
};

// Unlike IsTypeSubTypeOf, this allows no variation at any depth: [Int] and [Int!] differ because
// the flags are compared again on the elements.
bool SameType(const Type* a, const Type* b) {
  if (a->non_null != b->non_null || a->IsList() != b->IsList()) return false;
  return a->IsList() ? SameType(a->elem, b->elem) : a->name == b->name;
}

// Fills a Schema in place from the document it already owns. The checks share one pattern: on
// failure they store an error through Fail and return false, and the caller passes that false
// straight up, so error_ holds the one failure that ended the build. TakeError moves the error out
// and is meant to be called once, after Build returned false.
class SchemaBuilder {
 public:
  explicit SchemaBuilder(Schema* schema) : s_(schema), arena_(&schema->doc_->arena) {}

  bool Build();
  GraphQLError TakeError() { return std::move(error_); }

  static ParseResult<std::shared_ptr<const Schema>> Load(std::span<const Source> sources,
                                                         bool in_place);

 private:
  // Returning false lets a check report and leave in a single return statement.
  bool Fail(Position pos, std::string message) {
    error_ = GraphQLError::At(pos, std::move(message));
    return false;
  }

  bool MergeExtension(const Definition* ext);
  bool CheckType(const Definition* def);
  bool CheckTypeRef(const Type* type, bool input, Position pos, const Where& where);
  bool CheckFields(const Definition* def);
  bool CheckImplementation(const Definition* def, const Definition* iface);
  bool CheckInputValues(List<InputValueDefinition> values, const Where& where);
  bool CheckDirectives(DirectiveList directives, DirectiveLocation location);
  bool CheckName(std::string_view name, Position pos, bool builtin);
  // No value of an input object may need itself: refuses a loop of non-null,
  // non-list fields from `start` back to it.
  bool CheckInputCycle(const Definition* start, const Definition* at,
                       std::vector<const Definition*>* path);

  template <typename Span>
  Span Concat(Span a, Span b) {
    using T = std::remove_const_t<typename Span::element_type>;
    if (b.empty()) return a;
    if (a.empty()) return b;
    std::vector<T> all(a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    return arena_->Copy(std::span<const T>(all));
  }

  Schema* s_;
  Arena* arena_;
  GraphQLError error_;
};

// Built-in definitions are let through, since introspection names such as __Type start with the
// reserved prefix themselves.
bool SchemaBuilder::CheckName(std::string_view name, Position pos, bool builtin) {
  if (!builtin && name.starts_with("__")) {
    return Fail(pos, base::Format("Name \"%s\" must not begin with \"__\", which is reserved by "
                                  "GraphQL introspection.",
                                  name));
  }
  return true;
}

// Runs in a fixed order: index the names, merge extensions, choose the roots, record the
// relations, seal them, then check each type. Later steps rely on earlier ones, for example
// extensions must be merged first so that interfaces and union members they add enter the
// relations.
bool SchemaBuilder::Build() {
  SchemaDocument& doc = *s_->doc_;
  // Sized once: the maps would otherwise grow and rehash as the types come.
  s_->types_.reserve(doc.definitions.size());
  s_->type_index_.reserve(doc.definitions.size());
  s_->directive_index_.reserve(doc.directives.size());
  for (Definition* def : doc.definitions) {
    // This has to be set before the name check, which reads it. A definition without a source
    // counts as not built in.
    def->builtin = def->pos.source && def->pos.source->builtin;
    if (!CheckName(def->name, def->pos, def->builtin)) return false;
    // The size before the append is the index this type is about to get. It equals the type's
    // index in doc.definitions too, and MergeExtension depends on that. A failed insert means the
    // name was already taken.
    if (!s_->type_index_.emplace(def->name, s_->types_.size()).second) {
      return Fail(def->pos, base::Format("Cannot redeclare type %s.", def->name));
    }
    s_->types_.push_back(def);
  }
  for (DirectiveDefinition* dir : doc.directives) {
    dir->builtin = dir->pos.source && dir->pos.source->builtin;
    if (!s_->directive_index_.emplace(dir->name, dir).second) {
      return Fail(dir->pos, base::Format("Cannot redeclare directive %s.", dir->name));
    }
    s_->directives_.push_back(dir);
  }
  for (const Definition* ext : doc.extensions) {
    if (!MergeExtension(ext)) return false;
  }

  // Root operation types: from the schema definition, else by name.
  bool explicit_roots = false;
  for (const SchemaDefinition* schema : doc.schema) {
    if (!schema->extension) {
      if (explicit_roots) return Fail(schema->pos, "Must provide only one schema definition.");
      explicit_roots = true;
      s_->description_ = schema->description;
    }
    if (!CheckDirectives(schema->directives, DirectiveLocation::kSchema)) return false;
    for (const OperationTypeDefinition& op : schema->operation_types) {
      const Definition* type = s_->GetType(op.type);
      if (!type) {
        return Fail(op.pos, base::Format("Unknown type \"%s\".", op.type));
      }
      if (type->kind != DefinitionKind::kObject) {
        return Fail(op.pos, base::Format("%s root type must be Object type, it cannot be %s.",
                                         std::string(OperationName(op.operation)), op.type));
      }
      // A reference to the chosen root, so the duplicate test and the store below act on the same
      // member. It covers definitions and extensions alike: naming a query type in both is an
      // error.
      const Definition*& slot = op.operation == Operation::kQuery      ? s_->query_
                                : op.operation == Operation::kMutation ? s_->mutation_
                                                                       : s_->subscription_;
      if (slot) {
        return Fail(op.pos, base::Format("Type for %s already defined in the schema.",
                                         std::string(OperationName(op.operation))));
      }
      slot = type;
    }
  }
  if (!explicit_roots && doc.schema.empty()) {
    s_->query_ = s_->GetType("Query");
    s_->mutation_ = s_->GetType("Mutation");
    s_->subscription_ = s_->GetType("Subscription");
  }
  if (!s_->query_) return Fail(Position{}, "Query root type must be provided.");
  // Roots named in a schema definition were checked above; this catches those found by name, such
  // as a scalar called Query.
  for (const Definition* root : {s_->query_, s_->mutation_, s_->subscription_}) {
    if (root && root->kind != DefinitionKind::kObject) {
      return Fail(root->pos, base::Format("Root type %s must be an object type.", root->name));
    }
  }

  // Possible types and implementors, in declaration order.
  for (const Definition* def : s_->types_) {
    // Listing an object under itself lets overlap and membership tests treat object types and
    // abstract types the same way.
    if (def->kind == DefinitionKind::kObject) s_->possible_types_.Add(def, def);
    if (def->kind == DefinitionKind::kObject || def->kind == DefinitionKind::kInterface) {
      for (std::string_view name : def->interfaces) {
        const Definition* iface = s_->GetType(name);
        if (!iface) return Fail(def->pos, base::Format("Unknown type \"%s\".", name));
        if (iface->kind != DefinitionKind::kInterface) {
          return Fail(def->pos, base::Format("Type %s must only implement Interface types, it "
                                             "cannot implement %s.",
                                             def->name, name));
        }
        // Only interfaces the type names itself are recorded. That is enough, because
        // CheckImplementation later refuses a type that leaves out an interface inherited through
        // another one.
        if (def->kind == DefinitionKind::kObject) s_->possible_types_.Add(iface, def);
        s_->implements_.Add(def, iface);
      }
    }
    if (def->kind == DefinitionKind::kUnion) {
      for (size_t i = 0; i < def->types.size(); ++i) {
        std::string_view name = def->types[i];
        const Definition* member = s_->GetType(name);
        if (!member) return Fail(def->pos, base::Format("Unknown type \"%s\".", name));
        if (member->kind != DefinitionKind::kObject) {
          return Fail(def->pos, base::Format("Union type %s can only include Object types, it "
                                             "cannot include %s.",
                                             def->name, name));
        }
        // A repeated member has to be refused before it is added, or the union's possible types
        // would list the object twice.
        for (size_t j = 0; j < i; ++j) {
          if (def->types[j] == name) {
            return Fail(def->pos, base::Format("Union type %s can only include type %s once.",
                                               def->name, name));
          }
        }
        s_->possible_types_.Add(def, member);
        // The reverse entry makes GetImplements return the unions an object belongs to as well as
        // its interfaces.
        s_->implements_.Add(member, def);
      }
    }
  }

  // No pair may be added after this point. The checks below compare field types through these
  // relations and would find them empty if they ran earlier.
  s_->possible_types_.Seal();
  s_->implements_.Seal();

  for (const Definition* def : s_->types_) {
    if (!CheckType(def)) return false;
  }
  // A separate pass, so that every input field's type is known to exist and to be an input type
  // before the references are followed.
  for (const Definition* def : s_->types_) {
    if (def->kind != DefinitionKind::kInputObject) continue;
    std::vector<const Definition*> path;
    if (!CheckInputCycle(def, def, &path)) return false;
  }
  for (const DirectiveDefinition* dir : s_->directives_) {
    if (!CheckName(dir->name, dir->pos, dir->builtin)) return false;
    if (!CheckInputValues(dir->arguments, Where{dir->name, {}, {}, true})) return false;
  }
  return true;
}

// Follows required references depth first. With A { b: B! } and B { a: A! }, starting at A reaches
// B, whose field leads back to A, and that is the error. If either field were nullable or a list,
// the chain would end there, since null or an empty list completes the value.
bool SchemaBuilder::CheckInputCycle(const Definition* start, const Definition* at,
                                    std::vector<const Definition*>* path) {
  for (const InputValueDefinition* field : at->input_fields) {
    if (!field->type->non_null || field->type->IsList()) continue;
    const Definition* next = s_->GetType(field->type->name);
    if (!next || next->kind != DefinitionKind::kInputObject) continue;
    if (next == start) {
      return Fail(start->pos, base::Format("Cannot reference Input Object \"%s\" within itself "
                                           "through a series of non-null fields.",
                                           start->name));
    }
    // Entries are never removed from path, so it acts as the set of types already visited and the
    // recursion ends. A loop that does not pass through start, such as B to C to B when starting
    // at A, is skipped here and reported when B is the start.
    if (std::find(path->begin(), path->end(), next) != path->end()) continue;
    path->push_back(next);
    if (!CheckInputCycle(start, next, path)) return false;
  }
  return true;
}

// Adds the parts of an extension to the type it names, which must exist and be of the same kind.
// Duplicates are not looked for here; a field repeated by an extension is caught later, when
// CheckType goes over the merged lists.
bool SchemaBuilder::MergeExtension(const Definition* ext) {
  auto it = s_->type_index_.find(ext->name);
  if (it == s_->type_index_.end()) {
    return Fail(ext->pos,
                base::Format("Cannot extend type \"%s\" because it is not defined.", ext->name));
  }
  // Goes through the document because the schema's own lookup hands out const pointers. The index
  // fits both lists, as Build fills types_ in document order.
  Definition* def = s_->doc_->definitions[it->second];
  if (def->kind != ext->kind) {
    return Fail(ext->pos, base::Format("Cannot extend non-%s type \"%s\".",
                                       std::string(DefinitionKindName(ext->kind)), ext->name));
  }
  // All lists are joined whatever the kind; those that do not apply are empty on both sides and
  // stay so.
  def->directives = Concat(def->directives, ext->directives);
  def->interfaces = Concat(def->interfaces, ext->interfaces);
  def->types = Concat(def->types, ext->types);
  def->fields = Concat(def->fields, ext->fields);
  def->input_fields = Concat(def->input_fields, ext->input_fields);
  def->enum_values = Concat(def->enum_values, ext->enum_values);
  return true;
}

// Checks the innermost name, so [User!]! is judged by User. The input flag says which side the
// type is used on: an argument or input field needs an input type, while an output field refuses
// only input objects, as scalars and enums serve both sides.
bool SchemaBuilder::CheckTypeRef(const Type* type, bool input, Position pos, const Where& where) {
  const Definition* named = s_->GetType(type->NamedType());
  if (!named) {
    // A line of 0 means the type carries no position of its own, so the error falls back to that
    // of the enclosing element.
    return Fail(type->pos.line ? type->pos : pos,
                base::Format("Unknown type \"%s\".", type->NamedType()));
  }
  if (input && !named->IsInputType()) {
    return Fail(pos, base::Format("The type of %s must be Input Type but got: %s.", where.Text(),
                                  type->String()));
  }
  if (!input && named->kind == DefinitionKind::kInputObject) {
    return Fail(pos, base::Format("The type of %s must be Output Type but got: %s.", where.Text(),
                                  type->String()));
  }
  return true;
}

// Used for the arguments of both fields and directives; where tells them apart in messages. Each
// name is compared with those before it, so the error points at the later duplicate.
bool SchemaBuilder::CheckInputValues(List<InputValueDefinition> values, const Where& where) {
  for (size_t i = 0; i < values.size(); ++i) {
    const InputValueDefinition* v = values[i];
    Where name = where.Argument(v->name);
    if (!CheckName(v->name, v->pos, v->pos.source && v->pos.source->builtin)) return false;
    for (size_t j = 0; j < i; ++j) {
      if (values[j]->name == v->name) {
        return Fail(v->pos, base::Format("Argument %s can only be defined once.", name.Text()));
      }
    }
    if (!CheckTypeRef(v->type, true, v->pos, name)) return false;
    if (!CheckDirectives(v->directives, DirectiveLocation::kArgumentDefinition)) return false;
  }
  return true;
}

// Checks the directives applied at one place and also links each one to its definition. It needs
// only the directive index, which is why Build can call it for the schema definition before the
// types are checked.
bool SchemaBuilder::CheckDirectives(DirectiveList directives, DirectiveLocation location) {
  for (size_t i = 0; i < directives.size(); ++i) {
    // Taken by reference so that the definition stored below stays in the document.
    Directive& d = directives[i];
    const DirectiveDefinition* def = s_->GetDirective(d.name);
    if (!def) return Fail(d.pos, base::Format("Unknown directive \"@%s\".", d.name));
    d.definition = def;
    if (!def->HasLocation(location)) {
      return Fail(d.pos, base::Format("Directive \"@%s\" may not be used on %s.", d.name,
                                      std::string(DirectiveLocationName(location))));
    }
    // Comparing with earlier entries only is enough to find any pair, and puts the error on the
    // second use.
    if (!def->repeatable) {
      for (size_t j = 0; j < i; ++j) {
        if (directives[j].name == d.name) {
          return Fail(d.pos, base::Format("The directive \"@%s\" can only be used once at this "
                                          "location.",
                                          d.name));
        }
      }
    }
    for (const Argument& arg : d.arguments) {
      if (!def->GetArgument(arg.name)) {
        return Fail(arg.pos, base::Format("Unknown argument \"%s\" on directive \"@%s\".", arg.name,
                                          d.name));
      }
    }
    for (const InputValueDefinition* arg : def->arguments) {
      // An argument may be left out if its type is nullable or it has a default: with (a: Int!, b:
      // Int! = 1, c: Int), only a has to be given.
      if (arg->type->non_null && !arg->default_value && !d.GetArgument(arg->name)) {
        return Fail(d.pos, base::Format("Directive \"@%s\" argument \"%s\" of type \"%s\" is "
                                        "required, but it was not provided.",
                                        d.name, arg->name, arg->type->String()));
      }
    }
  }
  return true;
}

// Shared by objects and interfaces. Field types are resolved here, before CheckType compares them
// with those of the interfaces.
bool SchemaBuilder::CheckFields(const Definition* def) {
  if (def->fields.empty()) {
    return Fail(def->pos, base::Format("Type %s must define one or more fields.", def->name));
  }
  DirectiveLocation location = DirectiveLocation::kFieldDefinition;
  for (size_t i = 0; i < def->fields.size(); ++i) {
    const FieldDefinition* f = def->fields[i];
    Where where{def->name, f->name};
    if (!CheckName(f->name, f->pos, def->builtin)) return false;
    for (size_t j = 0; j < i; ++j) {
      if (def->fields[j]->name == f->name) {
        return Fail(f->pos, base::Format("Field %s can only be defined once.", where.Text()));
      }
    }
    if (!CheckTypeRef(f->type, false, f->pos, where)) return false;
    if (!CheckInputValues(f->arguments, where)) return false;
    if (!CheckDirectives(f->directives, location)) return false;
  }
  return true;
}

// Checks one type or interface against one interface it lists. Field types may be narrower than
// the interface's, argument types must be identical, and extra arguments must be optional, so a
// query written against the interface also fits the implementing type.
bool SchemaBuilder::CheckImplementation(const Definition* def, const Definition* iface) {
  if (iface == def) {
    return Fail(def->pos, base::Format("Type %s cannot implement itself because it would create "
                                       "a circular reference.",
                                       def->name));
  }
  // Interfaces of the interface must be listed too.
  for (std::string_view transitive : iface->interfaces) {
    bool listed = false;
    for (std::string_view name : def->interfaces) listed = listed || name == transitive;
    if (!listed) {
      return Fail(def->pos, base::Format("Type %s must implement %s because it is implemented by "
                                         "%s.",
                                         def->name, transitive, iface->name));
    }
  }
  for (const FieldDefinition* ifield : iface->fields) {
    const FieldDefinition* field = def->GetField(ifield->name);
    if (!field) {
      return Fail(def->pos, base::Format("Interface field %s.%s expected but %s does not provide "
                                         "it.",
                                         iface->name, ifield->name, def->name));
    }
    // The implementing field may narrow its type: Pet in the interface can be Dog! here if Dog is
    // a Pet, but String! cannot be loosened to String.
    if (!IsTypeSubTypeOf(*s_, field->type, ifield->type)) {
      return Fail(field->pos,
                  base::Format("Interface field %s.%s expects type %s but %s.%s is type %s.",
                               iface->name, ifield->name, ifield->type->String(), def->name,
                               field->name, field->type->String()));
    }
    for (const InputValueDefinition* iarg : ifield->arguments) {
      const InputValueDefinition* arg = field->GetArgument(iarg->name);
      if (!arg) {
        return Fail(field->pos,
                    base::Format("Interface field argument %s.%s(%s:) expected but "
                                 "%s.%s does not provide it.",
                                 iface->name, ifield->name, iarg->name, def->name, field->name));
      }
      if (!SameType(arg->type, iarg->type)) {
        return Fail(arg->pos,
                    base::Format("Interface field argument %s.%s(%s:) expects type %s "
                                 "but %s.%s(%s:) is type %s.",
                                 iface->name, ifield->name, iarg->name, iarg->type->String(),
                                 def->name, field->name, arg->name, arg->type->String()));
      }
    }
    // A query through the interface cannot know about an extra argument, so one without a default
    // must be nullable.
    for (const InputValueDefinition* arg : field->arguments) {
      if (!ifield->GetArgument(arg->name) && arg->type->non_null && !arg->default_value) {
        return Fail(arg->pos,
                    base::Format("Object field %s.%s includes required argument %s "
                                 "that is missing from the Interface field %s.%s.",
                                 def->name, field->name, arg->name, iface->name, ifield->name));
      }
    }
  }
  return true;
}

// Picks the checks for one definition by its kind. It runs after Build has resolved interface and
// union member names, so those are not looked up for existence again.
bool SchemaBuilder::CheckType(const Definition* def) {
  switch (def->kind) {
    case DefinitionKind::kScalar:
      return CheckDirectives(def->directives, DirectiveLocation::kScalar);
    case DefinitionKind::kObject:
    case DefinitionKind::kInterface: {
      DirectiveLocation location = def->kind == DefinitionKind::kObject
                                       ? DirectiveLocation::kObject
                                       : DirectiveLocation::kInterface;
      if (!CheckDirectives(def->directives, location)) return false;
      if (!CheckFields(def)) return false;
      // Only adjacent pairs would miss repeats further apart, so each name is compared with all
      // before it. Duplicates can come from the type itself or from a merged extension.
      for (size_t i = 0; i < def->interfaces.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (def->interfaces[j] == def->interfaces[i]) {
            return Fail(def->pos, base::Format("Type %s can only implement %s once.", def->name,
                                               def->interfaces[i]));
          }
        }
        // The lookup cannot give null here, because Build already refused unknown interface names.
        if (!CheckImplementation(def, s_->GetType(def->interfaces[i]))) return false;
      }
      return true;
    }
    case DefinitionKind::kUnion:
      if (def->types.empty()) {
        return Fail(def->pos,
                    base::Format("Union type %s must define one or more member types.", def->name));
      }
      return CheckDirectives(def->directives, DirectiveLocation::kUnion);
    case DefinitionKind::kEnum:
      if (def->enum_values.empty()) {
        return Fail(def->pos,
                    base::Format("Enum type %s must define one or more values.", def->name));
      }
      for (size_t i = 0; i < def->enum_values.size(); ++i) {
        const EnumValueDefinition* v = def->enum_values[i];
        for (size_t j = 0; j < i; ++j) {
          if (def->enum_values[j]->name == v->name) {
            return Fail(v->pos, base::Format("Enum value %s.%s can only be defined once.",
                                             def->name, v->name));
          }
        }
        if (!CheckDirectives(v->directives, DirectiveLocation::kEnumValue)) return false;
      }
      return CheckDirectives(def->directives, DirectiveLocation::kEnum);
    case DefinitionKind::kInputObject:
      if (def->input_fields.empty()) {
        return Fail(def->pos, base::Format("Input Object type %s must define one or more fields.",
                                           def->name));
      }
      for (size_t i = 0; i < def->input_fields.size(); ++i) {
        const InputValueDefinition* f = def->input_fields[i];
        Where where{def->name, f->name};
        for (size_t j = 0; j < i; ++j) {
          if (def->input_fields[j]->name == f->name) {
            return Fail(f->pos, base::Format("Field %s can only be defined once.", where.Text()));
          }
        }
        // Passing true asks for an input type, so an object, interface or union used as an input
        // field is refused.
        if (!CheckTypeRef(f->type, true, f->pos, where)) return false;
        if (!CheckDirectives(f->directives, DirectiveLocation::kInputFieldDefinition)) {
          return false;
        }
      }
      return CheckDirectives(def->directives, DirectiveLocation::kInputObject);
  }
  return true;
}

// Parses the prelude and the given sources as one document and builds the schema from it. With
// in_place the sources are borrowed rather than copied, so the caller must keep them alive and
// unchanged for as long as the schema is used.
ParseResult<std::shared_ptr<const Schema>> SchemaBuilder::Load(std::span<const Source> sources,
                                                               bool in_place) {
  std::vector<std::shared_ptr<const Source>> all;
  all.reserve(sources.size() + 1);
  // Borrowed: the prelude lives as long as the program.
  all.emplace_back(std::shared_ptr<void>(), &Prelude());
  for (const Source& source : sources) {
    if (in_place) {
      // A pointer built from an empty owner frees nothing when it goes away, and does not keep the
      // source alive either.
      all.emplace_back(std::shared_ptr<void>(), &source);
    } else {
      all.push_back(std::make_shared<const Source>(source));
    }
  }
  ParseOptions options;
  options.max_tokens = SIZE_MAX;  // schemas are the program's own text
  auto doc = ParseSchemas(std::move(all), options);
  if (!doc) return std::unexpected(doc.error());
  std::shared_ptr<Schema> schema(new Schema());
  // The document must be in place before the builder is made, because the builder's constructor
  // takes the address of its arena.
  schema->doc_ = std::move(*doc);
  SchemaBuilder builder(schema.get());
  // On failure the half-filled schema is dropped with the local pointer and only the error leaves.
  if (!builder.Build()) return std::unexpected(builder.TakeError());
  return std::shared_ptr<const Schema>(std::move(schema));
}

// Copies the sources, so the caller may release them after the call.
ParseResult<std::shared_ptr<const Schema>> LoadSchema(std::span<const Source> sources) {
  return SchemaBuilder::Load(sources, false);
}

// Saves the copies; suited to text that lasts as long as the program, such as string constants
// held in static Source objects.
ParseResult<std::shared_ptr<const Schema>> LoadSchemaInPlace(std::span<const Source> sources) {
  return SchemaBuilder::Load(sources, true);
}

}  // namespace gqlserver
