// The dispatch of the schema directives on root fields.
#include <string>
#include <utility>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds the source of two functions that work as a pair. SchemaDirectiveOf turns a field's
// directives into an enumerator and the raw text of its argument, and CallDirective takes both,
// decodes the text and calls the matching function of DirectiveRoot. Both are written from the
// same FieldDirectives list, so a directive recognised by the first has a case in the second.
base::Expected<std::string> EmitDirectives(const Names& n) {
  std::string out(kGenerated);
  out +=
      "#include \"internal/graphql/directives.h\"\n\n#include <string>\n\n"
      "#include \"internal/graphql/decode.h\"\n\n"
      "namespace quorvel::graphql {\n\n"
      "std::pair<SchemaDirective, std::string_view> SchemaDirectiveOf(\n"
      "    const gqlserver::FieldDefinition& f) {\n"
      "  for (const gqlserver::Directive& d : f.directives) {\n";
  // These tests sit inside the generated loop over the field's directives, so the field's own
  // order decides which directive wins, not the order of this list.
  for (const g::DirectiveDefinition* d : n.FieldDirectives()) {
    const std::string name(d->name), e = "SchemaDirective::k" + n.MemberName(d->name);
    if (d->arguments.empty()) {
      out += "    if (d.name == \"" + name + "\") return {" + e + ", \"\"};\n";
      continue;
    }
    // Reading arguments[0] alone is enough because EmitDirectivesHeader refuses a directive with
    // more than one argument.
    out += "    if (d.name == \"" + name +
           "\") {\n      const gqlserver::Argument* a = d.GetArgument(\"" +
           std::string(d->arguments[0]->name) + "\");\n      return {" + e +
           ", a != nullptr ? a->value->raw : \"\"};\n    }\n";
  }
  out +=
      "  }\n  return {SchemaDirective::kNone, \"\"};\n}\n\n"
      "Result<gqlserver::AnyValue> CallDirective(const DirectiveRoot& dr, SchemaDirective d,\n"
      "                               std::string_view literal, const gqlserver::Context& ctx,\n"
      "                               const gqlserver::ResolveStep& next) {\n"
      "  switch (d) {\n    case SchemaDirective::kNone:\n      break;\n";
  for (const g::DirectiveDefinition* d : n.FieldDirectives()) {
    const std::string name(d->name), member = n.MemberName(d->name);
    const std::string fail = "      if (!dr." + member + ") return base::Fail(\"directive " + name +
                             " is not implemented\");\n";
    out += "    case SchemaDirective::k" + member + ": {\n";
    if (d->arguments.empty()) {
      out += fail + "      return dr." + member + "(ctx, std::any(), next);\n    }\n";
      continue;
    }
    BASE_ASSIGN_OR_RETURN(const std::string reader, n.Reader(d->arguments[0]->type));
    // The literal is wrapped as a string value whatever the argument's type, and the reader
    // converts it. Decoding comes before the check for an unset function, so a bad literal is
    // reported first.
    out += "      auto arg = " + reader +
           "(ctx, model::Value::String(std::string(literal)));\n"
           "      if (!arg) return base::Fail(arg.error().message);\n" +
           fail + "      return dr." + member + "(ctx, std::any(), next, *arg);\n    }\n";
  }
  // Only kNone breaks out of the switch; the field then resolves through next with no directive
  // around it.
  out += "  }\n  return next(ctx);\n}\n\n}  // namespace quorvel::graphql\n";
  return out;
}

}  // namespace quorvel::graphql::gen
