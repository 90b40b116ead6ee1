// The declarations of the argument defs and the input object decoders.
#include <string>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds the header that declares what EmitDecoders defines: the argument makers, the input object
// decoders and ArgOf. Both functions walk the same ArgTypes and input object lists and take names
// from the same Names object, which keeps declarations and definitions in step.
base::Expected<std::string> EmitDecodersHeader(const Names& n) {
  std::string out(kGenerated);
  out +=
      "// The argument defs of the root fields' argument types, the decoders of the\n"
      "// input objects, and the argument def of each schema argument type.\n"
      "#pragma once\n\n#include <optional>\n#include <string_view>\n\n"
      "#include \"graphql/ast.h\"\n#include \"internal/graphql/decode.h\"\n\n"
      "namespace quorvel::graphql {\n\n";
  for (const g::Type* t : n.ArgTypes()) {
    out += "gqlserver::ArgDef " + n.ArgDefName(t) + "(std::string_view name);\n";
  }
  out += "\n";
  for (const g::Definition* def : n.Types(g::DefinitionKind::kInputObject)) {
    const std::string name = n.TypeName(def->name);
    // Keep this signature equal to the one in EmitDecoders. Were the parameters to differ, the
    // definition would become another overload and callers of this one would fail to link.
    out += "gqlserver::Decoded<model::" + name + "> UnmarshalInput" + name +
           "(const gqlserver::Context& ctx, const model::Value& v);\n";
  }
  out +=
      "\n// The argument def of argument `name` of schema type `t`; none for a type\n"
      "// that no root field takes.\n"
      "std::optional<gqlserver::ArgDef> ArgOf(std::string_view name, const gqlserver::Type& t);\n\n"
      "}  // namespace quorvel::graphql\n";
  return out;
}

}  // namespace quorvel::graphql::gen
