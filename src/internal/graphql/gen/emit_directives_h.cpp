// The schema directives a root field may carry.
#include <string>
#include <utility>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds the header with the SchemaDirective enum and the declarations of the two functions that
// EmitDirectives defines. The enum starts with kNone, the result for a field without a schema
// directive, followed by one enumerator for each entry of FieldDirectives.
base::Expected<std::string> EmitDirectivesHeader(const Names& n) {
  std::string out(kGenerated);
  out +=
      "// The schema directives a root field may carry, and their dispatch to the\n"
      "// directive functions of DirectiveRoot.\n"
      "#pragma once\n\n#include <any>\n#include <string_view>\n#include <utility>\n\n"
      "#include \"graphql/ast.h\"\n#include \"internal/graphql/resolvers.h\"\n\n"
      "namespace quorvel::graphql {\n\nenum class SchemaDirective {\n  kNone,\n";
  for (const g::DirectiveDefinition* d : n.FieldDirectives()) {
    // SchemaDirectiveOf returns a single text beside the enumerator, so a second argument would
    // have nowhere to go. Failing here stops generation instead of dropping it silently.
    if (d->arguments.size() > 1) {
      return base::Fail("directive @" + std::string(d->name) + " has more than one argument");
    }
    // EmitDirectives builds the same k plus MemberName spelling for its returns and case labels,
    // so change both together.
    out += "  k" + n.MemberName(d->name) + ",\n";
  }
  out +=
      "};\n\n"
      "// The first schema directive of a field, with the text of its argument\n"
      "// (empty when it has none).\n"
      "std::pair<SchemaDirective, std::string_view> SchemaDirectiveOf(\n"
      "    const gqlserver::FieldDefinition& f);\n\n"
      "// Calls directive `d` of `dr` around `next`, its argument decoded from\n"
      "// `literal`; an error when the directive root does not carry it out.\n"
      "Result<gqlserver::AnyValue> CallDirective(const DirectiveRoot& dr, SchemaDirective d,\n"
      "                               std::string_view literal, const gqlserver::Context& ctx,\n"
      "                               const gqlserver::ResolveStep& next);\n\n"
      "}  // namespace quorvel::graphql\n";
  return out;
}

}  // namespace quorvel::graphql::gen
