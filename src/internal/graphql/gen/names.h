// What every emitter of the generator writes from: the schema, the mapping,
// and the C++ names and types derived from both, spelt one way for all the
// generated files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphql/schema.h"
#include "internal/graphql/gen/generator.h"

namespace quorvel::graphql::gen {

// The first line of every generated file.
inline constexpr std::string_view kGenerated =
    "// Generated from schema.graphqls and schema.map: do not edit.\n";

// The C++ type of a standard scalar as the GraphQL library holds it
// (graphql/exec/scalars.h); none for another name.
std::optional<std::string_view> StandardScalar(std::string_view name);

// "ADMIN" -> kAdmin, "public" -> kPublic, "IN_PROGRESS" -> kInProgress,
// "fooBar" -> kFooBar: the words between underscores, each capitalised, a
// word in capitals in lower case after its first letter.
std::string EnumeratorName(std::string_view value);

// Whether a C++ type is a number or bool, which a record initialises.
bool IsArithmetic(std::string_view cpp);

class Names {
 public:
  Names(const gqlserver::Schema& schema, const Mapping& mapping) : schema_(schema), map_(mapping) {}

  const gqlserver::Schema& schema() const { return schema_; }

  // "publicUrl" -> "PublicURL": the words of a camel-case name, each
  // capitalised, the mapping's initialisms in capitals.
  std::string MemberName(std::string_view field) const;
  // A schema type's C++ name, renamed by the mapping.
  std::string TypeName(std::string_view name) const;
  base::Expected<const gqlserver::Definition*> Named(const gqlserver::Type* type) const;
  // The C++ type of a scalar: the standard one, or the mapping's.
  base::Expected<std::string> Scalar(const gqlserver::Definition* def) const;
  // The C++ type of a value of `type`. Records are shared (held by `ref`); a
  // missing scalar, enum or list is an empty optional; an input object is
  // held by value where it must be given and shared where it may be missing.
  base::Expected<std::string> ValueType(const gqlserver::Type* type, std::string_view ref) const;
  // The C++ type of a record's member: its ValueType, or a SharedList for a
  // field the mapping names "shared" (which must be a non-null list of
  // records).
  base::Expected<std::string> MemberType(const gqlserver::Definition* record,
                                         std::string_view field, const gqlserver::Type* type,
                                         std::string_view ref) const;

  // The schema's own types of one kind, in declaration order.
  std::vector<const gqlserver::Definition*> Types(gqlserver::DefinitionKind kind) const;
  // The root types there are, query first.
  std::vector<const gqlserver::Definition*> Roots() const;
  static std::string RootName(const gqlserver::Definition* root) { return std::string(root->name); }

  struct Op {
    std::string method;
    const gqlserver::FieldDefinition* field;
  };
  // The fields of a root type, ordered by their method names.
  std::vector<Op> Ops(const gqlserver::Definition* root) const;
  // A root field's method: its result type and its parameters after the
  // context (without names when `named` is false).
  struct Signature {
    std::string ret, params;
  };
  base::Expected<Signature> Sign(const gqlserver::Definition* root, const Op& op, bool named) const;
  // ", const T& name" for each argument; without names when `named` is false.
  base::Expected<std::string> Params(gqlserver::List<gqlserver::InputValueDefinition> args,
                                     bool named) const;

  // The argument types of the root fields, spelt as in the schema, in order
  // of first use.
  std::vector<const gqlserver::Type*> ArgTypes() const;
  // "ID!" gives IDArg, "ID" OptionalIDArg, "[String!]!" ListOfStringArg.
  std::string ArgDefName(const gqlserver::Type* t) const;
  // The reader of a request value of `type`: gqlserver::UnmarshalID,
  // gqlserver::UnmarshalOptional<gqlserver::UnmarshalString>,
  // gqlserver::UnmarshalList<gqlserver::UnmarshalInt>, UnmarshalUpload,
  // gqlserver::UnmarshalEnum<model::Role>, UnmarshalInputNewTool,
  // OptionalRecord<model::NewTool, UnmarshalInputNewTool>.
  base::Expected<std::string> Reader(const gqlserver::Type* type) const;
  // The directives a schema field may carry, in declaration order.
  std::vector<const gqlserver::DirectiveDefinition*> FieldDirectives() const;

 private:
  std::string ArgDefPart(const gqlserver::Type* t) const;
  // The resolver's result type of a root field: a stream of values for a
  // subscription.
  base::Expected<std::string> Returns(const gqlserver::Definition* root,
                                      const gqlserver::FieldDefinition* f) const;

  const gqlserver::Schema& schema_;
  const Mapping& map_;
};

}  // namespace quorvel::graphql::gen
