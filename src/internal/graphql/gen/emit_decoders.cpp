// The argument defs and the input object decoders.
#include <string>
#include <utility>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds the text of the decoders source from the schema as Names presents it. Each input object
// gets a function that hands DecodeInput a list of keys, and each argument type gets a maker
// function that returns its ArgDef. A lookup table from type spelling to maker closes the text. A
// type with no reader or C++ value type ends the run with that error, so no partial text is
// returned.
base::Expected<std::string> EmitDecoders(const Names& n) {
  std::string out(kGenerated);
  out +=
      "#include \"internal/graphql/decoders.h\"\n\n"
      "#include <string>\n#include <utility>\n\n"
      "#include \"graphql/exec/inputs.h\"\n\n"
      "namespace quorvel::graphql {\n\nusing gqlserver::Arg;\nusing gqlserver::DecodeInput;\n"
      "using gqlserver::Key;\nusing gqlserver::OptionalRecord;\n";
  // An input object's keys are read in the type's order.
  for (const g::Definition* def : n.Types(g::DefinitionKind::kInputObject)) {
    const std::string name = n.TypeName(def->name);
    out += "\ngqlserver::Decoded<model::" + name + "> UnmarshalInput" + name +
           "(const gqlserver::Context& ctx, const model::Value& v) {\n  using R = model::" + name +
           ";\n  return DecodeInput<R>(ctx, v, \"" + std::string(def->name) + "\", {\n";
    for (const g::InputValueDefinition* f : def->input_fields) {
      BASE_ASSIGN_OR_RETURN(const std::string reader, n.Reader(f->type));
      // The member pointer is spelled with MemberName, as EmitModels spells the member itself,
      // while the quoted key keeps the schema's own name.
      out += "      Key<R, &R::" + n.MemberName(f->name) + ", " + reader + ">(\"" +
             std::string(f->name) + "\"),\n";
    }
    out += "  });\n}\n";
  }
  out += "\n";
  for (const g::Type* t : n.ArgTypes()) {
    BASE_ASSIGN_OR_RETURN(const std::string reader, n.Reader(t));
    BASE_ASSIGN_OR_RETURN(const std::string cpp, n.ValueType(t, "std::shared_ptr"));
    out += "gqlserver::ArgDef " + n.ArgDefName(t) + "(std::string_view name) { return Arg<" + cpp +
           ", " + reader + ">(name); }\n";
  }
  out +=
      "\nstd::optional<gqlserver::ArgDef> ArgOf(std::string_view name, const gqlserver::Type& t) "
      "{\n"
      "  using Maker = gqlserver::ArgDef (*)(std::string_view);\n"
      "  static const std::pair<std::string_view, Maker> kMakers[] = {\n";
  for (const g::Type* t : n.ArgTypes()) {
    // The key comes from String() and the generated ArgOf compares it with String() of the
    // requested type, so only an exact spelling matches and anything else yields nullopt.
    out += "      {\"" + t->String() + "\", &" + n.ArgDefName(t) + "},\n";
  }
  out +=
      "  };\n  const std::string spelled = t.String();\n"
      "  for (const auto& [type, make] : kMakers) {\n"
      "    if (type == spelled) return make(name);\n  }\n  return std::nullopt;\n}\n\n"
      "}  // namespace quorvel::graphql\n";
  return out;
}

}  // namespace quorvel::graphql::gen
