// The model records: one per object and input type, an abstract class per
// interface and union, an enum class with its name table per enum.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

namespace {

// Writes the C++ records, interface classes and enums that stand for the schema's types. Members
// produces the data members of one record, and EmitModels lays out the whole header around it. The
// order of the output matters: enums and forward declarations come first, then the interface
// classes, then the records that derive from them. A name clash or a type without a C++ form ends
// generation with an error.
base::Expected<std::string> Members(const Names& n, const g::Definition* def,
                                    std::string_view ref) {
  std::string out;
  auto add = [&](const g::Type* type, std::string_view name) -> base::Expected<void> {
    BASE_ASSIGN_OR_RETURN(const std::string cpp, n.MemberType(def, name, type, ref));
    out += "  " + cpp + " " + n.MemberName(name);
    // Arithmetic members would otherwise hold indeterminate values in a default-initialized
    // record. A bool member gets = false and an int32_t member gets = 0.
    if (IsArithmetic(cpp)) out += cpp == "bool" ? " = false" : " = 0";
    // Only a plain non-null enum gets the first value as its start. A nullable enum or a list of
    // enums is left to the default of its own C++ type.
    if (const g::Definition* held = n.schema().GetType(type->NamedType());
        type->non_null && !type->IsList() && held != nullptr &&
        held->kind == g::DefinitionKind::kEnum) {
      out += " = " + cpp + "::" + EnumeratorName(held->enum_values[0]->name);
    }
    out += ";\n";
    return {};
  };
  // Object types fill fields and input types fill input_fields, so running both loops serves
  // either kind.
  for (const g::FieldDefinition* f : def->fields) BASE_TRY(add(f->type, f->name));
  for (const g::InputValueDefinition* f : def->input_fields) BASE_TRY(add(f->type, f->name));
  return out;
}

}  // namespace

base::Expected<std::string> EmitModels(const Names& n) {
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
      "#include \"graphql/exec/shared_list.h\"\n"
      "#include \"internal/graphql/model/parts.h\"\n\n"
      "namespace quorvel::graphql::model {\n\n";

  for (const g::Definition* def : n.Types(g::DefinitionKind::kEnum)) {
    const std::string name = n.TypeName(def->name);
    std::map<std::string, std::string_view> enumerators;
    out += "enum class " + name + " {";
    for (size_t i = 0; i < def->enum_values.size(); ++i) {
      const std::string_view value = def->enum_values[i]->name;
      const std::string enumerator = EnumeratorName(value);
      // Two schema values may map to one C++ enumerator, which would not compile. A failed emplace
      // leaves the first entry in place, so it->second is the earlier value and the message can
      // name both.
      if (auto [it, fresh] = enumerators.emplace(enumerator, value); !fresh) {
        return base::Fail("enum " + std::string(def->name) + ": values " + std::string(it->second) +
                          " and " + std::string(value) + " are both " + enumerator + " in C++");
      }
      out += (i > 0 ? ", " : " ") + enumerator;
    }
    out += " };\n";
    // The names follow the order of the enumerators, which count up from 0, so an enumerator's
    // number is also the index of its name.
    out += "inline constexpr std::string_view k" + name + "Names[] = {";
    for (size_t i = 0; i < def->enum_values.size(); ++i) {
      if (i > 0) out += ", ";
      out += "\"" + std::string(def->enum_values[i]->name) + "\"";
    }
    out += "};\n";
    out += "inline constexpr gqlserver::EnumType k" + name + "Type{\"" + std::string(def->name) +
           "\", k" + name + "Names};\n";
    // This overload lives in the enum's own namespace, so generic code can find it by
    // argument-dependent lookup.
    out += "constexpr const gqlserver::EnumType& EnumTypeOf(" + name + ") { return k" + name +
           "Type; }\n";
  }
  out += "\n";

  // Declaring all the names up front lets classes and records point at each other through
  // shared_ptr whatever order they are defined in.
  for (auto kind : {g::DefinitionKind::kObject, g::DefinitionKind::kInputObject}) {
    for (const g::Definition* def : n.Types(kind)) out += "struct " + n.TypeName(def->name) + ";\n";
  }
  for (auto kind : {g::DefinitionKind::kInterface, g::DefinitionKind::kUnion}) {
    for (const g::Definition* def : n.Types(kind)) out += "class " + n.TypeName(def->name) + ";\n";
  }

  // Interfaces and unions: a record implements one by deriving from it.
  for (auto kind : {g::DefinitionKind::kInterface, g::DefinitionKind::kUnion}) {
    for (const g::Definition* def : n.Types(kind)) {
      const std::string name = n.TypeName(def->name);
      out += "\nclass " + name;
      auto bases = n.schema().GetImplements(def);
      for (size_t i = 0; i < bases.size(); ++i) {
        // A class derives privately by default, so each base needs the word public; the structs
        // further down do without it.
        out += (i == 0 ? " : public " : ", public ") + n.TypeName(bases[i]->name);
      }
      out += " {\n public:\n  virtual ~" + name + "() = default;\n";
      for (const g::FieldDefinition* f : def->fields) {
        BASE_ASSIGN_OR_RETURN(const std::string cpp, n.ValueType(f->type, "std::shared_ptr"));
        out += "  virtual const " + cpp + "& Get" + n.MemberName(f->name) + "() const = 0;\n";
      }
      out += "  void Is" + name + "() const {}\n};\n";
    }
  }

  // Objects hold other records by reference; an input object holds a non-null
  // input by value, so it comes after the inputs it holds.
  std::vector<const g::Definition*> records = n.Types(g::DefinitionKind::kObject);
  std::set<const g::Definition*> placed;
  auto place = [&](auto& self, const g::Definition* def) -> void {
    // Marking a type before looking at what it holds makes a second visit return at once, which
    // also ends the recursion on a cycle.
    if (!placed.insert(def).second) return;
    for (const g::InputValueDefinition* f : def->input_fields) {
      const g::Definition* held = n.schema().GetType(f->type->NamedType());
      if (f->type->non_null && !f->type->IsList() && held != nullptr &&
          held->kind == g::DefinitionKind::kInputObject) {
        // The held type goes first because a by-value member needs a complete type. If A holds a
        // non-null B, placing A places B first, giving B, A; the later visit to B does nothing.
        self(self, held);
      }
    }
    records.push_back(def);
  };
  for (const g::Definition* def : n.Types(g::DefinitionKind::kInputObject)) place(place, def);
  for (const g::Definition* def : records) {
    const std::string name = n.TypeName(def->name);
    out += "\nstruct " + name;
    auto bases = n.schema().GetImplements(def);
    for (size_t i = 0; i < bases.size(); ++i) {
      // With bases A and B the text reads struct T final : A, B. A record without bases gets
      // neither the colon nor final.
      out += (i == 0 ? " final : " : ", ") + n.TypeName(bases[i]->name);
    }
    out += " {\n";
    BASE_ASSIGN_OR_RETURN(const std::string members, Members(n, def, "std::shared_ptr"));
    out += members;
    // The getters of the interfaces' fields.
    std::set<std::string_view> done;
    for (const g::Definition* base : bases) {
      for (const g::FieldDefinition* f : base->fields) {
        // Two interfaces may share a field such as id. One getter overrides both, and a second
        // would be a redefinition.
        if (!done.insert(f->name).second) continue;
        const g::FieldDefinition* own = def->GetField(f->name);
        // The record's own field type is preferred because the getter returns that very member by
        // reference.
        BASE_ASSIGN_OR_RETURN(const std::string cpp,
                              n.ValueType((own != nullptr ? own : f)->type, "std::shared_ptr"));
        const std::string member = n.MemberName(f->name);
        out +=
            "  const " + cpp + "& Get" + member + "() const override { return " + member + "; }\n";
      }
    }
    out += "};\n";
  }
  out += "\n}  // namespace quorvel::graphql::model\n";
  return out;
}

}  // namespace quorvel::graphql::gen
