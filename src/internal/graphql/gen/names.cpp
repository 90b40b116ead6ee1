/*
 * Derives the C++ spelling of schema names and types, which the emitters paste into their text.
 * MemberName, TypeName and EnumeratorName spell single names; ValueType and Reader walk a type
 * from the outside in and build on them. Returns, Params and Sign put these types together into
 * resolver signatures, while Types, Roots, Ops and ArgTypes choose what is listed and in which
 * order. A type that cannot be spelt is returned as an error and passed up to the caller. Names
 * keeps references, so the schema and the mapping must outlive it.
 */
#include "internal/graphql/gen/names.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "base/strings.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

// Compares pointers, so `def` must come from this same schema. A root the schema lacks matches
// nothing, provided `def` is not null.
bool IsRoot(const g::Schema& schema, const g::Definition* def) {
  return def == schema.query() || def == schema.mutation() || def == schema.subscription();
}

constexpr std::pair<std::string_view, std::string_view> kStandardScalars[] = {
    {"Int", "int32_t"},  {"Float", "double"},   {"String", "std::string"},
    {"Boolean", "bool"}, {"ID", "std::string"},
};

}  // namespace

std::optional<std::string_view> StandardScalar(std::string_view name) {
  for (const auto& [scalar, cpp] : kStandardScalars) {
    if (scalar == name) return cpp;
  }
  return std::nullopt;
}

std::string EnumeratorName(std::string_view value) {
  std::string out = "k";
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find('_', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view word = value.substr(start, end - start);
    start = end + 1;
    // A leading or doubled underscore gives an empty word, which has no first letter to
    // capitalise.
    if (word.empty()) continue;
    // A word with no lower-case letter is lowered after its first letter: PROGRESS gives Progress.
    // With one, the rest is kept, so reOpened gives ReOpened.
    const bool shouting = std::none_of(word.begin(), word.end(), [](char c) {
      return std::islower(static_cast<unsigned char>(c)) != 0;
    });
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    for (char c : word.substr(1)) {
      out += shouting ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
  }
  return out;
}

bool IsArithmetic(std::string_view cpp) {
  return cpp == "bool" || cpp == "double" || cpp == "float" || cpp.starts_with("int") ||
         cpp.starts_with("uint") || cpp.starts_with("std::int") || cpp.starts_with("std::uint");
}

std::string Names::MemberName(std::string_view field) const {
  std::string out;
  size_t start = 0;
  // Runs one step past the last character so that the final word is written too. An empty name
  // gives an empty result.
  for (size_t i = 1; i <= field.size(); ++i) {
    // A word starts at a capital that follows a character other than a capital, so a run of
    // capitals stays together: "sizeCm" splits into size and Cm, "htmlURL" into html and URL.
    if (i < field.size() && !(IsUpper(field[i]) && !IsUpper(field[i - 1]))) continue;
    std::string_view word = field.substr(start, i - start);
    // The whole word must match: "ownerId" ends in Id and gives OwnerID, but "ids" does not match
    // "id".
    if (map_.initialisms.contains(base::Lower(word))) {
      out += Upper(word);
    } else {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      out += word.substr(1);
    }
    start = i;
  }
  return out;
}

std::string Names::TypeName(std::string_view name) const {
  auto it = map_.renames.find(name);
  return it != map_.renames.end() ? it->second : std::string(name);
}

base::Expected<const g::Definition*> Names::Named(const g::Type* type) const {
  const g::Definition* def = schema_.GetType(type->NamedType());
  if (def == nullptr) return base::Fail("unknown type " + std::string(type->NamedType()));
  return def;
}

base::Expected<std::string> Names::Scalar(const g::Definition* def) const {
  // The standard scalars come first, so a mapping entry cannot override one.
  if (auto standard = StandardScalar(def->name)) return std::string(*standard);
  auto it = map_.scalars.find(def->name);
  if (it == map_.scalars.end()) {
    return base::Fail("the mapping has no C++ type for scalar " + std::string(def->name));
  }
  return it->second;
}

base::Expected<std::string> Names::MemberType(const g::Definition* record, std::string_view field,
                                              const g::Type* type, std::string_view ref) const {
  // The key uses the schema's names, not the renamed C++ ones.
  if (!map_.shared.contains(std::string(record->name) + "." + std::string(field))) {
    return ValueType(type, ref);
  }
  const std::string prefix = std::string(ref) + "<";
  if (type->IsList() && type->non_null) {
    BASE_ASSIGN_OR_RETURN(const std::string elem, ValueType(type->elem, ref));
    // ValueType has already put `ref` around a record. With ref "Ref", the element
    // "Ref<model::Room>" loses "Ref<", and the bracket left at its end closes
    // "gqlserver::SharedList<". An element without that prefix is no shared record and falls
    // through to the error.
    if (elem.starts_with(prefix)) {
      return "gqlserver::SharedList<" + elem.substr(prefix.size());
    }
  }
  return base::Fail("a shared field must be a non-null list of records, not " + type->String());
}

// Each list level adds its own vector, and an optional if that level is nullable. So [ID!] gives
// std::optional<std::vector<std::string>>, and [ID]! gives
// std::vector<std::optional<std::string>>.
base::Expected<std::string> Names::ValueType(const g::Type* type, std::string_view ref) const {
  if (type->IsList()) {
    BASE_ASSIGN_OR_RETURN(const std::string elem, ValueType(type->elem, ref));
    std::string vec = "std::vector<" + elem + ">";
    return type->non_null ? vec : "std::optional<" + vec + ">";
  }
  BASE_ASSIGN_OR_RETURN(const g::Definition* def, Named(type));
  std::string name = "model::" + TypeName(def->name);
  switch (def->kind) {
    case g::DefinitionKind::kObject:
    case g::DefinitionKind::kInterface:
    case g::DefinitionKind::kUnion:
      // Whether the type is nullable makes no difference here: the spelling is the same for both.
      return std::string(ref) + "<" + name + ">";
    case g::DefinitionKind::kInputObject:
      // Reader makes the same split between value and shared record, and the two must change
      // together.
      return type->non_null ? name : std::string(ref) + "<" + name + ">";
    case g::DefinitionKind::kEnum:
      return type->non_null ? name : "std::optional<" + name + ">";
    case g::DefinitionKind::kScalar: {
      BASE_ASSIGN_OR_RETURN(const std::string cpp, Scalar(def));
      return type->non_null ? cpp : "std::optional<" + cpp + ">";
    }
  }
  return base::Fail("unknown kind of type " + std::string(def->name));
}

std::vector<const g::Definition*> Names::Types(g::DefinitionKind kind) const {
  std::vector<const g::Definition*> out;
  for (const g::Definition* def : schema_.Types()) {
    // Root types are served by resolvers and have their own listing in Roots, so they are left out
    // even when objects are asked for.
    if (!def->builtin && def->kind == kind && !IsRoot(schema_, def)) out.push_back(def);
  }
  return out;
}

std::vector<const g::Definition*> Names::Roots() const {
  std::vector<const g::Definition*> out;
  for (const g::Definition* r : {schema_.query(), schema_.mutation(), schema_.subscription()}) {
    if (r != nullptr) out.push_back(r);
  }
  return out;
}

std::vector<Names::Op> Names::Ops(const g::Definition* root) const {
  std::vector<Op> out;
  // A null root gives an empty list, so a caller may pass a root the schema does not have.
  if (root == nullptr) return out;
  for (const g::FieldDefinition* f : root->fields) out.push_back({MemberName(f->name), f});
  // Moving a field within the schema therefore leaves this order alone.
  std::sort(out.begin(), out.end(), [](const Op& a, const Op& b) { return a.method < b.method; });
  return out;
}

base::Expected<std::string> Names::Returns(const g::Definition* root,
                                           const g::FieldDefinition* f) const {
  BASE_ASSIGN_OR_RETURN(const std::string value, ValueType(f->type, "Ref"));
  // The stream goes inside the Result, so a nullable list of records becomes
  // Result<gqlserver::Stream<std::optional<std::vector<Ref<...>>>>>.
  if (root == schema_.subscription()) return "Result<gqlserver::Stream<" + value + ">>";
  return "Result<" + value + ">";
}

base::Expected<std::string> Names::Params(g::List<g::InputValueDefinition> args, bool named) const {
  std::string out;
  for (const g::InputValueDefinition* a : args) {
    BASE_ASSIGN_OR_RETURN(const std::string cpp, ValueType(a->type, "Ref"));
    // Starts with a comma because the context parameter always comes first; a field without
    // arguments gives an empty string.
    out += ", const " + cpp + "&";
    if (named) out += " " + std::string(a->name);
  }
  return out;
}

base::Expected<Names::Signature> Names::Sign(const g::Definition* root, const Op& op,
                                             bool named) const {
  BASE_ASSIGN_OR_RETURN(std::string ret, Returns(root, op.field));
  BASE_ASSIGN_OR_RETURN(std::string params, Params(op.field->arguments, named));
  return Signature{std::move(ret), std::move(params)};
}

std::vector<const g::Type*> Names::ArgTypes() const {
  std::vector<const g::Type*> out;
  std::set<std::string> done;
  for (const g::Definition* root : Roots()) {
    for (const g::FieldDefinition* f : root->fields) {
      for (const g::InputValueDefinition* a : f->arguments) {
        // The spelling is the key, so "ID" and "ID!" are two entries, while a second "ID!" is
        // skipped.
        if (done.insert(a->type->String()).second) out.push_back(a->type);
      }
    }
  }
  return out;
}

std::string Names::ArgDefName(const g::Type* t) const { return ArgDefPart(t) + "Arg"; }

// Kept apart from ArgDefName so that the recursion into a list does not repeat the ending: [ID!]
// gives OptionalListOf, then ID, and Arg is added once, making OptionalListOfIDArg.
std::string Names::ArgDefPart(const g::Type* t) const {
  const std::string optional = t->non_null ? "" : "Optional";
  if (t->IsList()) return optional + "ListOf" + ArgDefPart(t->elem);
  return optional + TypeName(t->name);
}

// Follows the same steps as ValueType, so that what a reader returns fits the member or parameter
// it fills.
base::Expected<std::string> Names::Reader(const g::Type* type) const {
  if (type->IsList()) {
    BASE_ASSIGN_OR_RETURN(const std::string elem, Reader(type->elem));
    const std::string list = "gqlserver::UnmarshalList<" + elem + ">";
    return type->non_null ? list : "gqlserver::UnmarshalOptional<" + list + ">";
  }
  BASE_ASSIGN_OR_RETURN(const g::Definition* def, Named(type));
  const std::string name = TypeName(def->name);
  std::string reader;
  switch (def->kind) {
    case g::DefinitionKind::kScalar:
      // The standard scalars' readers are the library's, the schema's own
      // scalars' this API's (scalars.h).
      reader = (StandardScalar(def->name) ? "gqlserver::Unmarshal" : "Unmarshal") + name;
      break;
    case g::DefinitionKind::kEnum:
      reader = "gqlserver::UnmarshalEnum<model::" + name + ">";
      break;
    case g::DefinitionKind::kInputObject:
      // A nullable input object is shared, not optional (see ValueType).
      if (type->non_null) return "UnmarshalInput" + name;
      // Returns directly, because the shared record already stands for a missing value and must
      // not get the UnmarshalOptional added below.
      return "OptionalRecord<model::" + name + ", UnmarshalInput" + name + ">";
    default:
      // Objects, interfaces and unions end here, as they cannot be given in a request.
      return base::Fail(name + " is no input type");
  }
  return type->non_null ? reader : "gqlserver::UnmarshalOptional<" + reader + ">";
}

std::vector<const g::DirectiveDefinition*> Names::FieldDirectives() const {
  std::vector<const g::DirectiveDefinition*> out;
  for (const g::DirectiveDefinition* d : schema_.Directives()) {
    // A directive for other places only, or one built into the library, gets no generated code.
    if (!d->builtin && d->HasLocation(g::DirectiveLocation::kFieldDefinition)) out.push_back(d);
  }
  return out;
}

}  // namespace quorvel::graphql::gen
