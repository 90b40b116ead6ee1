#include "internal/graphql/gen/generator.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "base/strings.h"

namespace quorvel::graphql::gen {

namespace g = ::graphql;

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

// "ADMIN" -> kAdmin, "public" -> kPublic, "IN_PROGRESS" -> kInProgress,
// "fooBar" -> kFooBar: the words between underscores, each capitalised, a
// word in capitals in lower case after its first letter.
std::string EnumeratorName(std::string_view value) {
  std::string out = "k";
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find('_', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view word = value.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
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

// The C++ types of the standard scalars, as the GraphQL library writes and
// reads them (graphql/exec/scalars.h).
constexpr std::pair<std::string_view, std::string_view> kStandardScalars[] = {
    {"Int", "int32_t"},  {"Float", "double"},   {"String", "std::string"},
    {"Boolean", "bool"}, {"ID", "std::string"},
};

std::optional<std::string_view> StandardScalar(std::string_view name) {
  for (const auto& [scalar, cpp] : kStandardScalars) {
    if (scalar == name) return cpp;
  }
  return std::nullopt;
}

bool IsRoot(const g::Schema& schema, const g::Definition* def) {
  return def == schema.query() || def == schema.mutation() || def == schema.subscription();
}

// What the generated code is written from: the schema, the mapping, and the
// names derived from both.
class Writer {
 public:
  Writer(const g::Schema& schema, const Mapping& mapping) : schema_(schema), map_(mapping) {}

  // "publicUrl" -> "PublicURL": the words of a camel-case name, each
  // capitalised, the mapping's initialisms in capitals.
  std::string MemberName(std::string_view field) const {
    std::string out;
    size_t start = 0;
    for (size_t i = 1; i <= field.size(); ++i) {
      if (i < field.size() && !(IsUpper(field[i]) && !IsUpper(field[i - 1]))) continue;
      std::string_view word = field.substr(start, i - start);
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

  std::string TypeName(std::string_view name) const {
    auto it = map_.renames.find(name);
    return it != map_.renames.end() ? it->second : std::string(name);
  }

  base::Expected<const g::Definition*> Named(const g::Type* type) const {
    const g::Definition* def = schema_.GetType(type->NamedType());
    if (def == nullptr) return base::Fail("unknown type " + std::string(type->NamedType()));
    return def;
  }

  base::Expected<std::string> Scalar(const g::Definition* def) const {
    if (auto standard = StandardScalar(def->name)) return std::string(*standard);
    auto it = map_.scalars.find(def->name);
    if (it == map_.scalars.end()) {
      return base::Fail("the mapping has no C++ type for scalar " + std::string(def->name));
    }
    return it->second;
  }

  // The C++ type of a value of `type`. Records are shared; a missing scalar,
  // enum or list is an empty optional; an input object is held by value where
  // it must be given and shared where it may be missing.
  base::Expected<std::string> ValueType(const g::Type* type, std::string_view ref) const {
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
        return std::string(ref) + "<" + name + ">";
      case g::DefinitionKind::kInputObject:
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

  base::Expected<std::string> Models() const;
  base::Expected<std::string> Resolvers() const;
  base::Expected<std::string> Stubs() const;
  base::Expected<std::string> Tables() const;
  base::Expected<std::string> DecoderDecls() const;
  base::Expected<std::string> Decoders() const;
  base::Expected<std::string> DirectiveDecls() const;
  base::Expected<std::string> Recording() const;
  base::Expected<std::string> Directives() const;

 private:
  // The schema's own types of one kind, in declaration order.
  std::vector<const g::Definition*> Types(g::DefinitionKind kind) const {
    std::vector<const g::Definition*> out;
    for (const g::Definition* def : schema_.Types()) {
      if (!def->builtin && def->kind == kind && !IsRoot(schema_, def)) out.push_back(def);
    }
    return out;
  }

  struct Op {
    std::string method;
    const g::FieldDefinition* field;
  };
  // The fields of a root type, ordered by their method names.
  std::vector<Op> Ops(const g::Definition* root) const {
    std::vector<Op> out;
    if (root == nullptr) return out;
    for (const g::FieldDefinition* f : root->fields) out.push_back({MemberName(f->name), f});
    std::sort(out.begin(), out.end(), [](const Op& a, const Op& b) { return a.method < b.method; });
    return out;
  }

  // The resolver's result type of a root field: a stream of values for a
  // subscription.
  base::Expected<std::string> Returns(const g::Definition* root,
                                      const g::FieldDefinition* f) const {
    BASE_ASSIGN_OR_RETURN(const std::string value, ValueType(f->type, "Ref"));
    if (root == schema_.subscription()) return "Result<Stream<" + value + ">>";
    return "Result<" + value + ">";
  }
  // ", const T& name" for each argument; without names when `named` is false.
  base::Expected<std::string> Params(g::List<g::InputValueDefinition> args, bool named) const {
    std::string out;
    for (const g::InputValueDefinition* a : args) {
      BASE_ASSIGN_OR_RETURN(const std::string cpp, ValueType(a->type, "Ref"));
      out += ", const " + cpp + "&";
      if (named) out += " " + std::string(a->name);
    }
    return out;
  }
  // A root field's method: its result type and its parameters after the context.
  struct Signature {
    std::string ret, params;
  };
  base::Expected<Signature> Sign(const g::Definition* root, const Op& op, bool named) const {
    BASE_ASSIGN_OR_RETURN(std::string ret, Returns(root, op.field));
    BASE_ASSIGN_OR_RETURN(std::string params, Params(op.field->arguments, named));
    return Signature{std::move(ret), std::move(params)};
  }
  // The root types there are, query first.
  std::vector<const g::Definition*> Roots() const {
    std::vector<const g::Definition*> out;
    for (const g::Definition* r : {schema_.query(), schema_.mutation(), schema_.subscription()}) {
      if (r != nullptr) out.push_back(r);
    }
    return out;
  }
  // The argument types of the root fields, spelt as in the schema, in order
  // of first use.
  std::vector<const g::Type*> ArgTypes() const {
    std::vector<const g::Type*> out;
    std::set<std::string> done;
    for (const g::Definition* root : Roots()) {
      for (const g::FieldDefinition* f : root->fields) {
        for (const g::InputValueDefinition* a : f->arguments) {
          if (done.insert(a->type->String()).second) out.push_back(a->type);
        }
      }
    }
    return out;
  }
  // "ID!" gives IDArg, "ID" OptionalIDArg, "[String!]!" ListOfStringArg.
  std::string ArgDefName(const g::Type* t) const { return ArgDefPart(t) + "Arg"; }
  std::string ArgDefPart(const g::Type* t) const {
    const std::string optional = t->non_null ? "" : "Optional";
    if (t->IsList()) return optional + "ListOf" + ArgDefPart(t->elem);
    return optional + TypeName(t->name);
  }
  // The reader of a request value of `type`: UnmarshalID,
  // UnmarshalOptional<UnmarshalString>, UnmarshalList<UnmarshalInt>,
  // UnmarshalEnum<model::Role>, UnmarshalInputNewTool,
  // OptionalRecord<model::NewTool, UnmarshalInputNewTool>.
  base::Expected<std::string> Reader(const g::Type* type) const {
    if (type->IsList()) {
      BASE_ASSIGN_OR_RETURN(const std::string elem, Reader(type->elem));
      const std::string list = "UnmarshalList<" + elem + ">";
      return type->non_null ? list : "UnmarshalOptional<" + list + ">";
    }
    BASE_ASSIGN_OR_RETURN(const g::Definition* def, Named(type));
    const std::string name = TypeName(def->name);
    std::string reader;
    switch (def->kind) {
      case g::DefinitionKind::kScalar:
        reader = "Unmarshal" + name;
        break;
      case g::DefinitionKind::kEnum:
        reader = "UnmarshalEnum<model::" + name + ">";
        break;
      case g::DefinitionKind::kInputObject:
        // A nullable input object is shared, not optional (see ValueType).
        if (type->non_null) return "UnmarshalInput" + name;
        return "OptionalRecord<model::" + name + ", UnmarshalInput" + name + ">";
      default:
        return base::Fail(name + " is no input type");
    }
    return type->non_null ? reader : "UnmarshalOptional<" + reader + ">";
  }
  // The directives a schema field may carry, in declaration order.
  std::vector<const g::DirectiveDefinition*> FieldDirectives() const {
    std::vector<const g::DirectiveDefinition*> out;
    for (const g::DirectiveDefinition* d : schema_.Directives()) {
      if (!d->builtin && d->HasLocation(g::DirectiveLocation::kFieldDefinition)) out.push_back(d);
    }
    return out;
  }
  static std::string RootName(const g::Definition* root) { return std::string(root->name); }
  base::Expected<std::string> Members(const g::Definition* def, std::string_view ref) const;

  const g::Schema& schema_;
  const Mapping& map_;
};

constexpr std::string_view kGenerated =
    "// Generated from schema.graphqls and schema.map: do not edit.\n";

bool IsArithmetic(std::string_view cpp) {
  return cpp == "bool" || cpp == "double" || cpp == "float" || cpp.starts_with("int") ||
         cpp.starts_with("uint") || cpp.starts_with("std::int") || cpp.starts_with("std::uint");
}

// ---------------------------------------------------------------------------
// The model records.

base::Expected<std::string> Writer::Members(const g::Definition* def, std::string_view ref) const {
  std::string out;
  auto add = [&](const g::Type* type, std::string_view name) -> base::Expected<void> {
    BASE_ASSIGN_OR_RETURN(const std::string cpp, ValueType(type, ref));
    out += "  " + cpp + " " + MemberName(name);
    if (IsArithmetic(cpp)) out += cpp == "bool" ? " = false" : " = 0";
    if (const g::Definition* held = schema_.GetType(type->NamedType());
        type->non_null && !type->IsList() && held != nullptr &&
        held->kind == g::DefinitionKind::kEnum) {
      out += " = " + cpp + "::" + EnumeratorName(held->enum_values[0]->name);
    }
    out += ";\n";
    return {};
  };
  for (const g::FieldDefinition* f : def->fields) BASE_TRY(add(f->type, f->name));
  for (const g::InputValueDefinition* f : def->input_fields) BASE_TRY(add(f->type, f->name));
  return out;
}

base::Expected<std::string> Writer::Models() const {
  std::string out(kGenerated);
  out +=
      "// The values of the development API: one record per object and input type of\n"
      "// the schema, one abstract interface per schema interface and union, one enum\n"
      "// class with its name table per schema enum (an enum member starts as the\n"
      "// enum's first value). Records own their texts and lists; references may be\n"
      "// shared, and the executor never changes a record that it writes.\n"
      "#pragma once\n\n"
      "#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n"
      "#include <string_view>\n#include <vector>\n\n"
      "#include \"internal/graphql/model/parts.h\"\n\n"
      "namespace quorvel::graphql::model {\n\n";

  for (const g::Definition* def : Types(g::DefinitionKind::kEnum)) {
    const std::string name = TypeName(def->name);
    std::map<std::string, std::string_view> enumerators;
    out += "enum class " + name + " {";
    for (size_t i = 0; i < def->enum_values.size(); ++i) {
      const std::string_view value = def->enum_values[i]->name;
      const std::string enumerator = EnumeratorName(value);
      if (auto [it, fresh] = enumerators.emplace(enumerator, value); !fresh) {
        return base::Fail("enum " + std::string(def->name) + ": values " + std::string(it->second) +
                          " and " + std::string(value) + " are both " + enumerator + " in C++");
      }
      out += (i > 0 ? ", " : " ") + enumerator;
    }
    out += " };\n";
    out += "inline constexpr std::string_view k" + name + "Names[] = {";
    for (size_t i = 0; i < def->enum_values.size(); ++i) {
      if (i > 0) out += ", ";
      out += "\"" + std::string(def->enum_values[i]->name) + "\"";
    }
    out += "};\n";
    out += "inline constexpr EnumType k" + name + "Type{\"" + std::string(def->name) + "\", k" +
           name + "Names};\n";
    out += "constexpr const EnumType& EnumTypeOf(" + name + ") { return k" + name + "Type; }\n";
  }
  out += "\n";

  for (auto kind : {g::DefinitionKind::kObject, g::DefinitionKind::kInputObject}) {
    for (const g::Definition* def : Types(kind)) out += "struct " + TypeName(def->name) + ";\n";
  }
  for (auto kind : {g::DefinitionKind::kInterface, g::DefinitionKind::kUnion}) {
    for (const g::Definition* def : Types(kind)) out += "class " + TypeName(def->name) + ";\n";
  }

  // Interfaces and unions: a record implements one by deriving from it.
  for (auto kind : {g::DefinitionKind::kInterface, g::DefinitionKind::kUnion}) {
    for (const g::Definition* def : Types(kind)) {
      const std::string name = TypeName(def->name);
      out += "\nclass " + name;
      auto bases = schema_.GetImplements(def);
      for (size_t i = 0; i < bases.size(); ++i) {
        out += (i == 0 ? " : public " : ", public ") + TypeName(bases[i]->name);
      }
      out += " {\n public:\n  virtual ~" + name + "() = default;\n";
      for (const g::FieldDefinition* f : def->fields) {
        BASE_ASSIGN_OR_RETURN(const std::string cpp, ValueType(f->type, "std::shared_ptr"));
        out += "  virtual const " + cpp + "& Get" + MemberName(f->name) + "() const = 0;\n";
      }
      out += "  void Is" + name + "() const {}\n};\n";
    }
  }

  // Objects hold other records by reference; an input object holds a non-null
  // input by value, so it comes after the inputs it holds.
  std::vector<const g::Definition*> records = Types(g::DefinitionKind::kObject);
  std::set<const g::Definition*> placed;
  auto place = [&](auto& self, const g::Definition* def) -> void {
    if (!placed.insert(def).second) return;
    for (const g::InputValueDefinition* f : def->input_fields) {
      const g::Definition* held = schema_.GetType(f->type->NamedType());
      if (f->type->non_null && !f->type->IsList() && held != nullptr &&
          held->kind == g::DefinitionKind::kInputObject) {
        self(self, held);
      }
    }
    records.push_back(def);
  };
  for (const g::Definition* def : Types(g::DefinitionKind::kInputObject)) place(place, def);
  for (const g::Definition* def : records) {
    const std::string name = TypeName(def->name);
    out += "\nstruct " + name;
    auto bases = schema_.GetImplements(def);
    for (size_t i = 0; i < bases.size(); ++i) {
      out += (i == 0 ? " final : " : ", ") + TypeName(bases[i]->name);
    }
    out += " {\n";
    BASE_ASSIGN_OR_RETURN(const std::string members, Members(def, "std::shared_ptr"));
    out += members;
    // The getters of the interfaces' fields.
    std::set<std::string_view> done;
    for (const g::Definition* base : bases) {
      for (const g::FieldDefinition* f : base->fields) {
        if (!done.insert(f->name).second) continue;
        const g::FieldDefinition* own = def->GetField(f->name);
        BASE_ASSIGN_OR_RETURN(const std::string cpp,
                              ValueType((own != nullptr ? own : f)->type, "std::shared_ptr"));
        const std::string member = MemberName(f->name);
        out +=
            "  const " + cpp + "& Get" + member + "() const override { return " + member + "; }\n";
      }
    }
    out += "};\n";
  }
  out += "\n}  // namespace quorvel::graphql::model\n";
  return out;
}

// ---------------------------------------------------------------------------
// The resolver interfaces, their stubs and the directive functions.

base::Expected<std::string> Writer::Resolvers() const {
  std::string out(kGenerated);
  out +=
      "// The contract between the development API's executor and the code that\n"
      "// carries out its root operations: one interface per root type, one pure\n"
      "// virtual method per root field, and the optional directive functions.\n"
      "// Adding a field to the schema adds its method here, which every resolver\n"
      "// root must then carry out before the program compiles.\n"
      "#pragma once\n\n"
      "#include <any>\n#include <cstdint>\n#include <functional>\n#include <memory>\n"
      "#include <optional>\n#include <string>\n#include <vector>\n\n"
      "#include \"internal/graphql/context.h\"\n"
      "#include \"internal/graphql/model/models.h\"\n\n"
      "namespace quorvel::graphql {\n";
  const std::vector<const g::Definition*> roots = Roots();
  for (const g::Definition* root : roots) {
    const std::string name = RootName(root) + "Resolver";
    out += "\nclass " + name + " {\n public:\n  virtual ~" + name + "() = default;\n";
    for (const Op& op : Ops(root)) {
      BASE_ASSIGN_OR_RETURN(const Signature sig, Sign(root, op, true));
      out += "  virtual " + sig.ret + " " + op.method + "(const Context& ctx" + sig.params +
             ") = 0;\n";
    }
    out += "};\n";
  }
  std::vector<const g::Definition*> sorted = roots;
  std::sort(sorted.begin(), sorted.end(),
            [](const g::Definition* a, const g::Definition* b) { return a->name < b->name; });
  out += "\nclass ResolverRoot {\n public:\n  virtual ~ResolverRoot() = default;\n";
  for (const g::Definition* root : sorted) {
    out +=
        "  virtual std::shared_ptr<" + RootName(root) + "Resolver> " + RootName(root) + "() = 0;\n";
  }
  out += "};\n";

  out +=
      "\n// A directive's object is the record whose field is resolved (empty at the\n"
      "// root; the operation for a directive on a query).\n"
      "struct DirectiveRoot {\n";
  std::vector<std::pair<std::string, const g::DirectiveDefinition*>> directives;
  for (const g::DirectiveDefinition* d : schema_.Directives()) {
    if (!d->builtin) directives.emplace_back(MemberName(d->name), d);
  }
  std::sort(directives.begin(), directives.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, d] : directives) {
    BASE_ASSIGN_OR_RETURN(const std::string params, Params(d->arguments, true));
    out +=
        "  std::function<Result<AnyValue>(const Context&, const std::any& obj, const "
        "Resolver& next" +
        params + ")>\n      " + name + ";\n";
  }
  out += "};\n\n}  // namespace quorvel::graphql\n";
  return out;
}

base::Expected<std::string> Writer::Stubs() const {
  std::string out(kGenerated);
  out +=
      "// For tests: resolvers whose every operation is not carried out, so that a\n"
      "// test root need carry out only the operations it uses. The program's own\n"
      "// resolver root implements every operation of resolvers.h.\n"
      "#pragma once\n\n#include \"internal/graphql/resolvers.h\"\n\n"
      "namespace quorvel::graphql::testing {\n";
  for (const g::Definition* root : Roots()) {
    const std::string name = RootName(root) + "Resolver";
    out += "\nclass Stub" + name + " : public " + name + " {\n public:\n";
    for (const Op& op : Ops(root)) {
      BASE_ASSIGN_OR_RETURN(const Signature sig, Sign(root, op, false));
      out += "  " + sig.ret + " " + op.method + "(const Context&" + sig.params +
             ") override {\n    NotImplemented(\"" + op.method + "\", \"" +
             std::string(op.field->name) + "\");\n  }\n";
    }
    out += "};\n";
  }
  out += "\n}  // namespace quorvel::graphql::testing\n";
  return out;
}

// ---------------------------------------------------------------------------
// The binding tables, which the executor checks against the schema when it
// makes its bindings.

base::Expected<std::string> Writer::Tables() const {
  std::string out(kGenerated);
  out +=
      "#include <span>\n#include <vector>\n\n"
      "#include \"internal/graphql/bindings.h\"\n"
      "#include \"internal/graphql/resolvers.h\"\n\n"
      "namespace quorvel::graphql {\n\n"
      "namespace m = model;\nusing ::graphql::Member;\nusing ::graphql::Resolves;\n\n"
      "// Which member of which record serves each field of an object type.\n"
      "std::span<const MemberBinding> MemberBindings() {\n"
      "  static const auto* bindings = new std::vector<MemberBinding>{\n";
  for (const g::Definition* def : Types(g::DefinitionKind::kObject)) {
    const std::string record = "m::" + TypeName(def->name);
    for (const g::FieldDefinition* f : def->fields) {
      out += "      Member<" + record + ", &" + record + "::" + MemberName(f->name) + ">(\"" +
             std::string(def->name) + "." + std::string(f->name) + "\"),\n";
    }
  }
  out +=
      "  };\n  return *bindings;\n}\n\n"
      "// Which resolver operation serves each root field.\n"
      "std::span<const RootBinding> RootBindings() {\n"
      "  static const auto* bindings = new std::vector<RootBinding>{\n";
  for (const g::Definition* root : Roots()) {
    const std::string name = RootName(root);
    for (const g::FieldDefinition* f : root->fields) {
      out += "      Resolves<&ResolverRoot::" + name + ", &" + name +
             "Resolver::" + MemberName(f->name) + ">(\"" + name + "." + std::string(f->name) +
             "\"),\n";
    }
  }
  out += "  };\n  return *bindings;\n}\n\n}  // namespace quorvel::graphql\n";
  return out;
}

// ---------------------------------------------------------------------------
// The argument and input decoders.

base::Expected<std::string> Writer::DecoderDecls() const {
  std::string out(kGenerated);
  out +=
      "// The argument defs of the root fields' argument types, the decoders of the\n"
      "// input objects, and the argument def of each schema argument type.\n"
      "#pragma once\n\n#include <optional>\n#include <string_view>\n\n"
      "#include \"graphql/ast.h\"\n#include \"internal/graphql/decode.h\"\n\n"
      "namespace quorvel::graphql {\n\n";
  for (const g::Type* t : ArgTypes()) {
    out += "ArgDef " + ArgDefName(t) + "(std::string_view name);\n";
  }
  out += "\n";
  for (const g::Definition* def : Types(g::DefinitionKind::kInputObject)) {
    const std::string name = TypeName(def->name);
    out += "Decoded<model::" + name + "> UnmarshalInput" + name +
           "(const Context& ctx, const model::Value& v);\n";
  }
  out +=
      "\n// The argument def of argument `name` of schema type `t`; none for a type\n"
      "// that no root field takes.\n"
      "std::optional<ArgDef> ArgOf(std::string_view name, const ::graphql::Type& t);\n\n"
      "}  // namespace quorvel::graphql\n";
  return out;
}

base::Expected<std::string> Writer::Decoders() const {
  std::string out(kGenerated);
  out +=
      "#include \"internal/graphql/decoders.h\"\n\n"
      "#include <string>\n#include <utility>\n\n"
      "#include \"graphql/exec/inputs.h\"\n\n"
      "namespace quorvel::graphql {\n\nusing ::graphql::Arg;\nusing ::graphql::DecodeInput;\n"
      "using ::graphql::Key;\nusing ::graphql::OptionalRecord;\n";
  // An input object's keys are read in the type's order.
  for (const g::Definition* def : Types(g::DefinitionKind::kInputObject)) {
    const std::string name = TypeName(def->name);
    out += "\nDecoded<model::" + name + "> UnmarshalInput" + name +
           "(const Context& ctx, const model::Value& v) {\n  using R = model::" + name +
           ";\n  return DecodeInput<R>(ctx, v, \"" + std::string(def->name) + "\", {\n";
    for (const g::InputValueDefinition* f : def->input_fields) {
      BASE_ASSIGN_OR_RETURN(const std::string reader, Reader(f->type));
      out += "      Key<R, &R::" + MemberName(f->name) + ", " + reader + ">(\"" +
             std::string(f->name) + "\"),\n";
    }
    out += "  });\n}\n";
  }
  out += "\n";
  for (const g::Type* t : ArgTypes()) {
    BASE_ASSIGN_OR_RETURN(const std::string reader, Reader(t));
    BASE_ASSIGN_OR_RETURN(const std::string cpp, ValueType(t, "std::shared_ptr"));
    out += "ArgDef " + ArgDefName(t) + "(std::string_view name) { return Arg<" + cpp + ", " +
           reader + ">(name); }\n";
  }
  out +=
      "\nstd::optional<ArgDef> ArgOf(std::string_view name, const ::graphql::Type& t) {\n"
      "  using Maker = ArgDef (*)(std::string_view);\n"
      "  static const std::pair<std::string_view, Maker> kMakers[] = {\n";
  for (const g::Type* t : ArgTypes()) {
    out += "      {\"" + t->String() + "\", &" + ArgDefName(t) + "},\n";
  }
  out +=
      "  };\n  const std::string spelled = t.String();\n"
      "  for (const auto& [type, make] : kMakers) {\n"
      "    if (type == spelled) return make(name);\n  }\n  return std::nullopt;\n}\n\n"
      "}  // namespace quorvel::graphql\n";
  return out;
}

// ---------------------------------------------------------------------------
// The dispatch of the schema directives on root fields.

base::Expected<std::string> Writer::DirectiveDecls() const {
  std::string out(kGenerated);
  out +=
      "// The schema directives a root field may carry, and their dispatch to the\n"
      "// directive functions of DirectiveRoot.\n"
      "#pragma once\n\n#include <any>\n#include <string_view>\n#include <utility>\n\n"
      "#include \"graphql/ast.h\"\n#include \"internal/graphql/resolvers.h\"\n\n"
      "namespace quorvel::graphql {\n\nenum class SchemaDirective {\n  kNone,\n";
  for (const g::DirectiveDefinition* d : FieldDirectives()) {
    if (d->arguments.size() > 1) {
      return base::Fail("directive @" + std::string(d->name) + " has more than one argument");
    }
    out += "  k" + MemberName(d->name) + ",\n";
  }
  out +=
      "};\n\n"
      "// The first schema directive of a field, with the text of its argument\n"
      "// (empty when it has none).\n"
      "std::pair<SchemaDirective, std::string_view> SchemaDirectiveOf(\n"
      "    const ::graphql::FieldDefinition& f);\n\n"
      "// Calls directive `d` of `dr` around `next`, its argument decoded from\n"
      "// `literal`; an error when the directive root does not carry it out.\n"
      "Result<AnyValue> CallDirective(const DirectiveRoot& dr, SchemaDirective d,\n"
      "                               std::string_view literal, const Context& ctx,\n"
      "                               const Resolver& next);\n\n"
      "}  // namespace quorvel::graphql\n";
  return out;
}

base::Expected<std::string> Writer::Directives() const {
  std::string out(kGenerated);
  out +=
      "#include \"internal/graphql/directives.h\"\n\n#include <string>\n\n"
      "#include \"internal/graphql/decode.h\"\n\n"
      "namespace quorvel::graphql {\n\n"
      "std::pair<SchemaDirective, std::string_view> SchemaDirectiveOf(\n"
      "    const ::graphql::FieldDefinition& f) {\n"
      "  for (const ::graphql::Directive& d : f.directives) {\n";
  for (const g::DirectiveDefinition* d : FieldDirectives()) {
    const std::string name(d->name), e = "SchemaDirective::k" + MemberName(d->name);
    if (d->arguments.empty()) {
      out += "    if (d.name == \"" + name + "\") return {" + e + ", \"\"};\n";
      continue;
    }
    out += "    if (d.name == \"" + name +
           "\") {\n      const ::graphql::Argument* a = d.GetArgument(\"" +
           std::string(d->arguments[0]->name) + "\");\n      return {" + e +
           ", a != nullptr ? a->value->raw : \"\"};\n    }\n";
  }
  out +=
      "  }\n  return {SchemaDirective::kNone, \"\"};\n}\n\n"
      "Result<AnyValue> CallDirective(const DirectiveRoot& dr, SchemaDirective d,\n"
      "                               std::string_view literal, const Context& ctx,\n"
      "                               const Resolver& next) {\n"
      "  switch (d) {\n    case SchemaDirective::kNone:\n      break;\n";
  for (const g::DirectiveDefinition* d : FieldDirectives()) {
    const std::string name(d->name), member = MemberName(d->name);
    const std::string fail = "      if (!dr." + member + ") return base::Fail(\"directive " + name +
                             " is not implemented\");\n";
    out += "    case SchemaDirective::k" + member + ": {\n";
    if (d->arguments.empty()) {
      out += fail + "      return dr." + member + "(ctx, std::any(), next);\n    }\n";
      continue;
    }
    BASE_ASSIGN_OR_RETURN(const std::string reader, Reader(d->arguments[0]->type));
    out += "      auto arg = " + reader +
           "(ctx, model::Value::String(std::string(literal)));\n"
           "      if (!arg) return base::Fail(arg.error().message);\n" +
           fail + "      return dr." + member + "(ctx, std::any(), next, *arg);\n    }\n";
  }
  out += "  }\n  return next(ctx);\n}\n\n}  // namespace quorvel::graphql\n";
  return out;
}

// ---------------------------------------------------------------------------
// The recording resolvers of the tests.

base::Expected<std::string> Writer::Recording() const {
  std::string out(kGenerated);
  out +=
      "// For tests: resolvers that record every operation called, with the text of\n"
      "// its arguments, and hand it to Root::Call with the stub as the default.\n"
      "#pragma once\n\n#include <cstdint>\n#include <cstdio>\n#include <memory>\n"
      "#include <optional>\n#include <string>\n#include <utility>\n#include <vector>\n\n"
      "#include \"internal/graphql/stub_resolvers.h\"\n\n"
      "namespace quorvel::graphql::testing {\n\n"
      "// The text of an argument: a missing value is \"<nil>\", an upload its file\n"
      "// name, an input object its fields joined by commas.\n"
      "inline std::string ArgText(const std::string& s) { return s; }\n"
      "inline std::string ArgText(bool b) { return b ? \"true\" : \"false\"; }\n"
      "inline std::string ArgText(int32_t i) { return std::to_string(i); }\n"
      "inline std::string ArgText(double d) {\n  char buf[32];\n"
      "  std::snprintf(buf, sizeof buf, \"%g\", d);\n  return buf;\n}\n"
      "inline std::string ArgText(const model::Upload& u) { return u.file_name; }\n"
      "template <::graphql::SchemaEnum E>\n"
      "std::string ArgText(E e) {\n  return "
      "std::string(::graphql::EnumName(e).value_or(\"<bad>\"));\n}\n";
  for (const g::Definition* def : Types(g::DefinitionKind::kInputObject)) {
    out += "std::string ArgText(const model::" + TypeName(def->name) + "& in);\n";
  }
  out +=
      "template <typename T>\nstd::string ArgText(const std::optional<T>& v);\n"
      "template <typename T>\nstd::string ArgText(const std::shared_ptr<T>& v);\n"
      "template <typename T>\nstd::string ArgText(const std::vector<T>& v);\n"
      "template <typename T>\nstd::string ArgText(const std::optional<T>& v) {\n"
      "  return v ? ArgText(*v) : \"<nil>\";\n}\n"
      "template <typename T>\nstd::string ArgText(const std::shared_ptr<T>& v) {\n"
      "  return v ? ArgText(*v) : \"<nil>\";\n}\n"
      "template <typename T>\nstd::string ArgText(const std::vector<T>& v) {\n"
      "  std::string out = \"[\";\n"
      "  for (const T& e : v) out += (out.size() > 1 ? \",\" : \"\") + ArgText(e);\n"
      "  return out + \"]\";\n}\n"
      "template <typename... A>\nstd::string ArgsText(const A&... args) {\n"
      "  std::string out;\n  ((out += (out.empty() ? \"\" : \",\") + ArgText(args)), ...);\n"
      "  return out;\n}\n";
  for (const g::Definition* def : Types(g::DefinitionKind::kInputObject)) {
    out += "inline std::string ArgText(const model::" + TypeName(def->name) +
           "& in) {\n  return ArgsText(";
    for (size_t i = 0; i < def->input_fields.size(); ++i) {
      out += (i > 0 ? ", in." : "in.") + MemberName(def->input_fields[i]->name);
    }
    out += ");\n}\n";
  }
  for (const g::Definition* root : Roots()) {
    const std::string stub = "Stub" + RootName(root) + "Resolver";
    const std::string name = "Recording" + RootName(root) + "Resolver";
    out += "\ntemplate <typename Root>\nclass " + name + " : public " + stub +
           " {\n public:\n  explicit " + name + "(std::shared_ptr<Root> r) : r_(std::move(r)) {}\n";
    for (const Op& op : Ops(root)) {
      BASE_ASSIGN_OR_RETURN(const Signature sig, Sign(root, op, true));
      std::string names;
      for (const g::InputValueDefinition* a : op.field->arguments) {
        names += (names.empty() ? "" : ", ") + std::string(a->name);
      }
      const std::string value = sig.ret.substr(7, sig.ret.size() - 8);  // Result<...>
      out += "  " + sig.ret + " " + op.method + "(const Context& ctx" + sig.params +
             ") override {\n    return r_->template Call<" + value + ">(ctx, \"" + op.method +
             "\", ArgsText(" + names + "), [&] { return " + stub + "::" + op.method + "(ctx" +
             (names.empty() ? "" : ", " + names) + "); });\n  }\n";
    }
    out += "\n protected:\n  std::shared_ptr<Root> r_;\n};\n";
  }
  out += "\n}  // namespace quorvel::graphql::testing\n";
  return out;
}

}  // namespace

base::Expected<Mapping> ParseMapping(std::string_view text) {
  Mapping m;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    auto bad = [&] { return base::Fail("line " + std::to_string(n) + ": cannot read " + line); };
    if (w[0] == "scalar" && w.size() == 3) {
      if (StandardScalar(w[1])) {
        return base::Fail("line " + std::to_string(n) + ": " + std::string(w[1]) +
                          " is a standard scalar, which the GraphQL library holds as " +
                          std::string(*StandardScalar(w[1])));
      }
      m.scalars[std::string(w[1])] = std::string(w[2]);
    } else if (w[0] == "initialisms" && w.size() > 1) {
      for (size_t i = 1; i < w.size(); ++i) m.initialisms.insert(base::Lower(w[i]));
    } else if (w[0] == "rename" && w.size() == 3) {
      m.renames[std::string(w[1])] = std::string(w[2]);
    } else {
      return bad();
    }
  }
  return m;
}

base::Expected<std::vector<File>> Generate(const g::Schema& schema, const Mapping& mapping) {
  using Make = base::Expected<std::string> (Writer::*)() const;
  static constexpr std::pair<std::string_view, Make> kFiles[] = {
      {"internal/graphql/model/models.h", &Writer::Models},
      {"internal/graphql/resolvers.h", &Writer::Resolvers},
      {"internal/graphql/tables.cpp", &Writer::Tables},
      {"internal/graphql/decoders.h", &Writer::DecoderDecls},
      {"internal/graphql/decoders.cpp", &Writer::Decoders},
      {"internal/graphql/directives.h", &Writer::DirectiveDecls},
      {"internal/graphql/directives.cpp", &Writer::Directives},
      {"internal/graphql/stub_resolvers.h", &Writer::Stubs},
      {"internal/graphql/recording_resolvers.h", &Writer::Recording},
  };
  const Writer w(schema, mapping);
  std::vector<File> out;
  for (const auto& [path, make] : kFiles) {
    BASE_ASSIGN_OR_RETURN(std::string text, (w.*make)());
    out.push_back({std::string(path), std::move(text)});
  }
  return out;
}

}  // namespace quorvel::graphql::gen
