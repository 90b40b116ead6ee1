/*
 * Matches a schema's fields with the program's bindings by "Type.field" keys and checks that the
 * two agree. Bind works in passes that lean on each other: object types, then abstract types, then
 * member field types, then root fields, and last the bindings nobody claimed. Disagreements are
 * gathered along the way, and any one of them makes the whole call fail with a single text. The
 * check functions return nothing for a fit and otherwise a phrase for what was expected, which
 * Bind puts into its message. After Bind the lookups only read.
 */
#include "graphql/exec/bindings.h"

#include <algorithm>
#include <set>
#include <string>

#include "graphql/exec/enum.h"

namespace gqlserver {

namespace {

std::string Key(std::string_view type, std::string_view field) {
  return std::string(type) + "." + std::string(field);
}

bool IsRoot(const Schema& s, const Definition* def) {
  return def == s.query() || def == s.mutation() || def == s.subscription();
}

}  // namespace

// Describes a type by its outer level and at most one list level: [Shade!]! sets non_null, list
// and elem_non_null, with the name Shade. `object` and `abstract` come from the lookup tables, so
// these must be filled first; both are null for a name in neither.
TypeRef TypeRefOf(const Bindings& b, const Type& t) {
  TypeRef r;
  r.non_null = t.non_null;
  const Type* named = &t;
  if (t.IsList()) {
    r.list = true;
    r.elem_non_null = t.elem->non_null;
    named = t.elem;
  }
  r.name = named->NamedType();
  r.object = b.Object(r.name);
  r.abstract = b.Abstract(r.name);
  return r;
}

// Nullability has to match exactly, and a list never fits. On a misfit the accepted names are
// joined: Int and ID with non_null set give "non-null Int or ID".
std::optional<std::string> CheckNamed(const Bindings&, const Type& t,
                                      std::initializer_list<std::string_view> names,
                                      bool non_null) {
  if (!t.IsList() && t.non_null == non_null &&
      std::find(names.begin(), names.end(), t.NamedType()) != names.end()) {
    return std::nullopt;
  }
  std::string want;
  for (std::string_view n : names) want += (want.empty() ? "" : " or ") + std::string(n);
  return (non_null ? "non-null " : "nullable ") + want;
}

std::optional<std::string> CheckEnum(const Bindings& b, const Type& t, const EnumType& type) {
  if (auto err = CheckNamed(b, t, {type.name}, true)) return err;
  const Definition* def = b.schema().GetType(type.name);
  // EnumName uses an enumerator's number as an index into the names, so the same values in another
  // order would be written under wrong names. Comparing the sizes first also keeps the index below
  // within both lists.
  bool same = def != nullptr && def->enum_values.size() == type.values.size();
  for (size_t i = 0; same && i < type.values.size(); ++i) {
    same = def->enum_values[i]->name == type.values[i];
  }
  if (same) return std::nullopt;
  return "enum " + std::string(type.name) + " with the schema's values in their order";
}

// Compares against the record that Bind's first pass took from the object's members, so it can run
// only after that pass. Unlike CheckNamed it does not look at nullability.
std::optional<std::string> CheckRecord(const Bindings& b, const Type& t,
                                       const std::type_info& record) {
  const ObjectType* object = t.IsList() ? nullptr : b.Object(t.NamedType());
  if (object != nullptr && *object->record == record) return std::nullopt;
  return "the object type of record " + TypeNameOf(record);
}

std::optional<std::string> CheckAbstract(const Bindings& b, const Type& t) {
  if (!t.IsList() && b.Abstract(t.NamedType()) != nullptr) return std::nullopt;
  return std::string("an interface or union");
}

base::Expected<std::shared_ptr<const Bindings>> Bindings::Bind(
    std::shared_ptr<const Schema> schema, std::span<const MemberBinding> members,
    std::span<const RootBinding> roots, const BindHooks& hooks) {
  if (!schema) return base::Fail("no schema to bind");
  std::shared_ptr<Bindings> b(new Bindings());
  b->schema_ = std::move(schema);
  const Schema& s = *b->schema_;
  std::vector<std::string> faults;

  // Both maps point into the caller's spans. On a duplicate key emplace keeps the first binding,
  // and the second becomes a fault.
  std::unordered_map<std::string_view, const MemberBinding*> member_of;
  for (const MemberBinding& m : members) {
    if (!member_of.emplace(m.key, &m).second) {
      faults.push_back("two bindings of " + std::string(m.key));
    }
  }
  std::unordered_map<std::string_view, const RootBinding*> root_of;
  for (const RootBinding& r : roots) {
    if (!root_of.emplace(r.key, &r).second) {
      faults.push_back("two bindings of " + std::string(r.key));
    }
  }
  // Keys that a schema field has claimed; what is missing here at the end is a binding without a
  // field. std::less<> lets the string_view keys of the maps be looked up without making strings.
  std::set<std::string, std::less<>> used;

  // Object types first, so that field types can name them.
  for (const Definition* def : s.Types()) {
    // Root types are passed over because their fields bind to resolvers, not to members of a
    // record; they get their own pass below.
    if (def->builtin || def->kind != DefinitionKind::kObject || IsRoot(s, def)) continue;
    auto type = std::make_unique<ObjectType>();
    type->name = def->name;
    // The type's own name goes in with those of the types it implements, so that a selection on
    // any of them can be matched to this object.
    type->implementors.push_back(def->name);
    for (const Definition* d : s.GetImplements(def)) type->implementors.push_back(d->name);
    for (const FieldDefinition* f : def->fields) {
      std::string key = Key(def->name, f->name);
      auto it = member_of.find(key);
      if (it == member_of.end()) {
        faults.push_back("no binding of " + key);
        continue;
      }
      used.insert(key);
      const MemberBinding& m = *it->second;
      // The first bound field settles the record, and the fields after it are measured against
      // that one.
      if (type->record == nullptr) type->record = m.record;
      if (*type->record != *m.record) {
        faults.push_back(key + " is a member of " + TypeNameOf(*m.record) + ", not of " +
                         TypeNameOf(*type->record));
      }
      // The TypeRef stays blank for now: a field may name an object type that this loop has not
      // reached yet.
      type->fields.push_back(FieldDef{f->name, TypeRef{}, m});
    }
    // Without record_per_type the table stays empty, and ObjectOf finds nothing.
    if (type->record != nullptr && hooks.record_per_type) {
      if (!b->by_record_.emplace(*type->record, type.get()).second) {
        faults.push_back("record " + TypeNameOf(*type->record) + " serves two object types");
      }
    }
    // The raw pointer is taken before the move and stays good, since growing objects_ moves the
    // unique_ptrs and not the objects they own.
    b->by_name_.emplace(type->name, type.get());
    b->objects_.push_back(std::move(type));
  }
  for (const Definition* def : s.Types()) {
    if (def->builtin ||
        (def->kind != DefinitionKind::kInterface && def->kind != DefinitionKind::kUnion)) {
      continue;
    }
    auto type = std::make_unique<AbstractType>();
    type->name = def->name;
    for (const Definition* d : s.GetPossibleTypes(def)) {
      // A possible type that got no ObjectType, such as a root type, is left out of the members.
      if (const ObjectType* o = b->Object(d->name)) type->members.push_back(o);
    }
    b->abstract_by_name_.emplace(type->name, type.get());
    b->abstracts_.push_back(std::move(type));
  }

  // Field types, and whether each member can hold its field.
  for (auto& type : b->objects_) {
    // Needs both tables complete, because TypeRefOf and the members' checks look names up in them.
    const Definition* def = s.GetType(type->name);
    for (FieldDef& field : type->fields) {
      // A match is certain, as type->fields was filled from these same definitions.
      const FieldDefinition* f = nullptr;
      for (const FieldDefinition* candidate : def->fields) {
        if (candidate->name == field.name) f = candidate;
      }
      field.type = TypeRefOf(*b, *f->type);
      const std::string key = Key(type->name, field.name);
      if (auto why = field.member.check(*b, *f->type)) {
        faults.push_back(key + " is " + f->type->String() + ", its member holds " + *why);
      }
    }
  }

  for (const Definition* root : {s.query(), s.mutation(), s.subscription()}) {
    if (root == nullptr) continue;
    for (const FieldDefinition* f : root->fields) {
      std::string key = Key(root->name, f->name);
      auto it = root_of.find(key);
      if (it == root_of.end()) {
        faults.push_back("no binding of " + key);
        continue;
      }
      used.insert(key);
      const RootBinding& rb = *it->second;
      RootField rf;
      rf.object = root->name;
      rf.name = f->name;
      rf.type = TypeRefOf(*b, *f->type);
      // Keeps the address of the caller's RootBinding, so the `roots` span must outlive the
      // Bindings.
      rf.binding = &rb;
      if (hooks.directive) std::tie(rf.directive, rf.literal) = hooks.directive(*f);
      // Wrong either way round: a stream under query or mutation, or a plain resolver under
      // subscription.
      if (rb.stream != (root == s.subscription())) {
        faults.push_back(key + (rb.stream ? " is bound to a stream" : " is bound to no stream"));
      }
      if (auto why = rb.check(*b, *f->type)) {
        faults.push_back(key + " is " + f->type->String() + ", its resolver gives " + *why);
      }
      // A wrong count is only noted and the loop still runs, which is why it tests `i` against
      // params.size() before reading a parameter.
      if (rb.params.size() != f->arguments.size()) {
        faults.push_back(key + " has " + std::to_string(f->arguments.size()) +
                         " arguments, its resolver takes " + std::to_string(rb.params.size()));
      }
      for (size_t i = 0; i < f->arguments.size(); ++i) {
        const InputValueDefinition& a = *f->arguments[i];
        std::optional<ArgDef> arg = hooks.arg ? hooks.arg(a.name, *a.type) : std::nullopt;
        if (!arg) {
          faults.push_back(key + "(" + std::string(a.name) + ": " + a.type->String() +
                           ") has no decoder");
          continue;
        }
        // The zero value is made just to learn which C++ type the decoder yields; it must be
        // exactly the type the resolver takes at this position.
        if (i < rb.params.size() && arg->zero().type() != *rb.params[i]) {
          faults.push_back(key + "(" + std::string(a.name) + ") decodes to " +
                           TypeNameOf(arg->zero().type()) + ", its resolver takes " +
                           TypeNameOf(*rb.params[i]));
        }
        // Kept in schema order, the order DecodeArgs follows and the resolver's parameters were
        // compared in.
        rf.args.push_back(*arg);
      }
      b->roots_.push_back(std::move(rf));
    }
  }

  for (const auto& [key, m] : member_of) {
    if (!used.count(key)) faults.push_back("binding " + std::string(key) + " has no field");
  }
  for (const auto& [key, r] : root_of) {
    if (!used.count(key)) faults.push_back("binding " + std::string(key) + " has no field");
  }
  if (!faults.empty()) {
    // The leftover bindings come from unordered maps, so sorting makes the message the same for
    // the same faults.
    std::sort(faults.begin(), faults.end());
    std::string text = "the schema and the executor's bindings disagree: ";
    for (size_t i = 0; i < faults.size(); ++i) text += (i ? "; " : "") + faults[i];
    return base::Fail(text);
  }
  return std::shared_ptr<const Bindings>(std::move(b));
}

const ObjectType* Bindings::Object(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

const ObjectType* Bindings::ObjectOf(const std::type_info& record) const {
  auto it = by_record_.find(record);
  return it == by_record_.end() ? nullptr : it->second;
}

const AbstractType* Bindings::Abstract(std::string_view name) const {
  auto it = abstract_by_name_.find(name);
  return it == abstract_by_name_.end() ? nullptr : it->second;
}

// A linear scan over the root fields; both names must match, as two roots may have a field of the
// same name.
const RootField* Bindings::Root(std::string_view object, std::string_view name) const {
  for (const RootField& f : roots_) {
    if (f.object == object && f.name == name) return &f;
  }
  return nullptr;
}

TypeKind Bindings::KindOf(std::string_view type_name) const {
  const Definition* def = schema_->GetType(type_name);
  // An unknown name and a kind outside the five below give the same answer, so callers cannot tell
  // them apart.
  if (def == nullptr) return TypeKind::kUnknown;
  switch (def->kind) {
    case DefinitionKind::kScalar:
      return TypeKind::kScalar;
    case DefinitionKind::kEnum:
      return TypeKind::kEnum;
    case DefinitionKind::kObject:
      return TypeKind::kObject;
    case DefinitionKind::kInterface:
      return TypeKind::kInterface;
    case DefinitionKind::kUnion:
      return TypeKind::kUnion;
    default:
      return TypeKind::kUnknown;
  }
}

}  // namespace gqlserver
