// The binding tables, which the executor checks against the schema when it
// makes its bindings.
#include <string>
#include <vector>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// The text grows front to back in one string: fixed head, member rows, fixed middle, root rows,
// fixed tail. Nothing here can fail, so the Expected result always holds text.
base::Expected<std::string> EmitTables(const Names& n) {
  std::string out(kGenerated);
  out +=
      "#include <span>\n#include <vector>\n\n"
      "#include \"internal/graphql/bindings.h\"\n"
      "#include \"internal/graphql/resolvers.h\"\n\n"
      "namespace quorvel::graphql {\n\n"
      "namespace m = model;\nusing gqlserver::Member;\nusing gqlserver::Resolves;\n\n"
      "// Which member of which record serves each field of an object type.\n"
      "std::span<const gqlserver::MemberBinding> MemberBindings() {\n"
      "  static const auto* bindings = new std::vector<gqlserver::MemberBinding>{\n";
  // Types leaves the root types out, so their fields appear only in the second table.
  for (const g::Definition* def : n.Types(g::DefinitionKind::kObject)) {
    const std::string record = "m::" + n.TypeName(def->name);
    for (const g::FieldDefinition* f : def->fields) {
      // Widget.htmlUrl gives Member<m::Widget, &m::Widget::HTMLURL>("Widget.htmlUrl") when html
      // and url are initialisms. The quoted part keeps the schema's spelling, so a rename changes
      // only the C++ side.
      out += "      Member<" + record + ", &" + record + "::" + n.MemberName(f->name) + ">(\"" +
             std::string(def->name) + "." + std::string(f->name) + "\"),\n";
    }
  }
  out +=
      "  };\n  return *bindings;\n}\n\n"
      "// Which resolver operation serves each root field.\n"
      "std::span<const gqlserver::RootBinding> RootBindings() {\n"
      "  static const auto* bindings = new std::vector<gqlserver::RootBinding>{\n";
  for (const g::Definition* root : n.Roots()) {
    const std::string name = n.RootName(root);
    for (const g::FieldDefinition* f : root->fields) {
      // The root's schema name is used without TypeName, both as the ResolverRoot member and as
      // the prefix of the Resolver class.
      out += "      Resolves<&ResolverRoot::" + name + ", &" + name +
             "Resolver::" + n.MemberName(f->name) + ">(\"" + name + "." + std::string(f->name) +
             "\"),\n";
    }
  }
  out += "  };\n  return *bindings;\n}\n\n}  // namespace quorvel::graphql\n";
  return out;
}

}  // namespace quorvel::graphql::gen
