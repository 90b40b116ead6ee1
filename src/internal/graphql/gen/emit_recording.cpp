// For tests: resolvers that record every operation called.
#include <string>
#include <utility>
#include <vector>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

namespace g = gqlserver;

// Builds a test header in which each resolver method turns its arguments into text and passes them
// to Root::Call. The header first lays down the ArgText overloads, then one Recording class
// template per root type, derived from the matching stub class. A generated method gives Call the
// operation's name, the joined argument text and a lambda that runs the stub's version.
base::Expected<std::string> EmitRecording(const Names& n) {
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
      "template <gqlserver::SchemaEnum E>\n"
      "std::string ArgText(E e) {\n  return "
      "std::string(gqlserver::EnumName(e).value_or(\"<bad>\"));\n}\n";
  // These declarations must precede the templates below. The model types live in another
  // namespace, so argument-dependent lookup would not find an ArgText declared after them.
  for (const g::Definition* def : n.Types(g::DefinitionKind::kInputObject)) {
    out += "std::string ArgText(const model::" + n.TypeName(def->name) + "& in);\n";
  }
  // The templates are declared before any is defined so that they can nest, as for an optional
  // vector. In the vector version the text starts as a bracket of size 1, so the first element
  // gets no comma: 1 and 2 give [1,2].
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
  for (const g::Definition* def : n.Types(g::DefinitionKind::kInputObject)) {
    out += "inline std::string ArgText(const model::" + n.TypeName(def->name) +
           "& in) {\n  return ArgsText(";
    for (size_t i = 0; i < def->input_fields.size(); ++i) {
      out += (i > 0 ? ", in." : "in.") + n.MemberName(def->input_fields[i]->name);
    }
    out += ");\n}\n";
  }
  for (const g::Definition* root : n.Roots()) {
    const std::string stub = "Stub" + n.RootName(root) + "Resolver";
    const std::string name = "Recording" + n.RootName(root) + "Resolver";
    out += "\ntemplate <typename Root>\nclass " + name + " : public " + stub +
           " {\n public:\n  explicit " + name + "(std::shared_ptr<Root> r) : r_(std::move(r)) {}\n";
    for (const Names::Op& op : n.Ops(root)) {
      // The generated body refers to its parameters by the schema's argument names, so the
      // signature is requested with true here, where EmitStubs passes false.
      BASE_ASSIGN_OR_RETURN(const Names::Signature sig, n.Sign(root, op, true));
      std::string names;
      for (const g::InputValueDefinition* a : op.field->arguments) {
        names += (names.empty() ? "" : ", ") + std::string(a->name);
      }
      // Drops the 7 characters of Result< and the closing bracket. For Result<bool>, 12 characters
      // long, substr(7, 4) leaves bool. This relies on Sign always spelling the return type that
      // way.
      const std::string value = sig.ret.substr(7, sig.ret.size() - 8);  // Result<...>
      // Naming the stub class in the call bypasses virtual dispatch; a plain call would enter this
      // same override again. The lambda captures the parameters by reference, so it must not
      // outlive the call.
      out += "  " + sig.ret + " " + op.method + "(const gqlserver::Context& ctx" + sig.params +
             ") override {\n    return r_->template Call<" + value + ">(ctx, \"" + op.method +
             "\", ArgsText(" + names + "), [&] { return " + stub + "::" + op.method + "(ctx" +
             (names.empty() ? "" : ", " + names) + "); });\n  }\n";
    }
    out += "\n protected:\n  std::shared_ptr<Root> r_;\n};\n";
  }
  out += "\n}  // namespace quorvel::graphql::testing\n";
  return out;
}

}  // namespace quorvel::graphql::gen
