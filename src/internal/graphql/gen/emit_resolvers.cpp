// The resolver interfaces, the resolver root and DirectiveRoot.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds the header of abstract classes that a resolver implementation fills in. Each root type
// gets an interface with one pure virtual method per operation, ResolverRoot hands out those
// interfaces as shared pointers, and DirectiveRoot holds one std::function per directive. The
// generated stubs, recording resolvers and CallDirective all build on these declarations, so a
// change in shape here has to be carried into their emitters.
base::Expected<std::string> EmitResolvers(const Names& n) {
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
  const std::vector<const g::Definition*> roots = n.Roots();
  for (const g::Definition* root : roots) {
    const std::string name = n.RootName(root) + "Resolver";
    out += "\nclass " + name + " {\n public:\n  virtual ~" + name + "() = default;\n";
    for (const Names::Op& op : n.Ops(root)) {
      BASE_ASSIGN_OR_RETURN(const Names::Signature sig, n.Sign(root, op, true));
      // The parameter text from Sign brings its own leading comma, so an operation without
      // arguments ends up with ctx alone.
      out += "  virtual " + sig.ret + " " + op.method + "(const gqlserver::Context& ctx" +
             sig.params + ") = 0;\n";
    }
    out += "};\n";
  }
  std::vector<const g::Definition*> sorted = roots;
  // Sorting a copy fixes the order of the accessors by name while the interfaces above keep the
  // order of Roots.
  std::sort(sorted.begin(), sorted.end(),
            [](const g::Definition* a, const g::Definition* b) { return a->name < b->name; });
  out += "\nclass ResolverRoot {\n public:\n  virtual ~ResolverRoot() = default;\n";
  for (const g::Definition* root : sorted) {
    out += "  virtual std::shared_ptr<" + n.RootName(root) + "Resolver> " + n.RootName(root) +
           "() = 0;\n";
  }
  out += "};\n";

  out +=
      "\n// A directive's object is the record whose field is resolved (empty at the\n"
      "// root; the operation for a directive on a query).\n"
      "struct DirectiveRoot {\n";
  std::vector<std::pair<std::string, const g::DirectiveDefinition*>> directives;
  for (const g::DirectiveDefinition* d : n.schema().Directives()) {
    // Directives built into GraphQL get no member. The rest are all listed, whereas the
    // SchemaDirective enum draws on FieldDirectives.
    if (!d->builtin) directives.emplace_back(n.MemberName(d->name), d);
  }
  std::sort(directives.begin(), directives.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, d] : directives) {
    BASE_ASSIGN_OR_RETURN(const std::string params, n.Params(d->arguments, true));
    // Arguments come after the context, the object and next, the order in which CallDirective
    // passes them. A member left unset is an empty std::function, which CallDirective reports as
    // not implemented.
    out +=
        "  std::function<Result<gqlserver::AnyValue>(const gqlserver::Context&, const std::any& "
        "obj, const "
        "gqlserver::ResolveStep& next" +
        params + ")>\n      " + name + ";\n";
  }
  out += "};\n\n}  // namespace quorvel::graphql\n";
  return out;
}

}  // namespace quorvel::graphql::gen
