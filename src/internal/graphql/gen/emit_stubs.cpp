// For tests: resolvers whose every operation is not carried out.
#include <string>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds a test header with one Stub class per root type that overrides every operation of its
// interface with a call to NotImplemented. Test resolvers derive from these classes and override
// just what they need; the recording resolvers use them as the default behaviour.
base::Expected<std::string> EmitStubs(const Names& n) {
  std::string out(kGenerated);
  out +=
      "// For tests: resolvers whose every operation is not carried out, so that a\n"
      "// test root need carry out only the operations it uses. The program's own\n"
      "// resolver root implements every operation of resolvers.h.\n"
      "#pragma once\n\n#include \"internal/graphql/resolvers.h\"\n\n"
      "namespace quorvel::graphql::testing {\n";
  for (const g::Definition* root : n.Roots()) {
    const std::string name = n.RootName(root) + "Resolver";
    out += "\nclass Stub" + name + " : public " + name + " {\n public:\n";
    for (const Names::Op& op : n.Ops(root)) {
      BASE_ASSIGN_OR_RETURN(const Names::Signature sig, n.Sign(root, op, false));
      // The generated body has no return statement although the method returns a Result, so it
      // depends on NotImplemented not returning.
      out += "  " + sig.ret + " " + op.method + "(const gqlserver::Context&" + sig.params +
             ") override {\n    NotImplemented(\"" + op.method + "\", \"" +
             std::string(op.field->name) + "\");\n  }\n";
    }
    out += "};\n";
  }
  out += "\n}  // namespace quorvel::graphql::testing\n";
  return out;
}

}  // namespace quorvel::graphql::gen
