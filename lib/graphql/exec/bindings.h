// A schema bound to a program's records and resolvers: each object type with
// its record and its fields' members, each interface and union with its
// member types, each root field with its resolver operation and argument
// decoders. Made once from a loaded schema, when the executable schema is
// made; requests only read it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "graphql/exec/marshal.h"
#include "graphql/exec/roots.h"
#include "graphql/exec/scalars.h"
#include "graphql/schema.h"

namespace gqlserver {

// What the program adds to its member and root bindings: the decoder of each
// argument type of its root fields, and the schema directive a root field
// carries (0 for none) with the text of its argument.
struct BindHooks {
  std::function<std::optional<ArgDef>(std::string_view name, const Type& type)> arg;
  std::function<std::pair<int, std::string_view>(const FieldDefinition& field)> directive;
  // Whether each object type has a record type of its own (and ObjectOf
  // finds it); a program whose values all share one C++ type, such as
  // RawValue, tells them apart otherwise.
  bool record_per_type = true;
};

class Bindings {
 public:
  // Binds every field of `schema` with the member and root bindings of a
  // program. A field without a binding, a binding without a field, or a
  // binding whose kind does not fit its field fails, naming them all.
  static base::Expected<std::shared_ptr<const Bindings>> Bind(
      std::shared_ptr<const Schema> schema, std::span<const MemberBinding> members,
      std::span<const RootBinding> roots, const BindHooks& hooks);

  const Schema& schema() const { return *schema_; }
  const std::shared_ptr<const Schema>& schema_handle() const { return schema_; }
  // Null when the schema has no such object type (the roots are none).
  const ObjectType* Object(std::string_view name) const;
  const ObjectType* ObjectOf(const std::type_info& record) const;
  const AbstractType* Abstract(std::string_view name) const;
  const RootField* Root(std::string_view object, std::string_view name) const;
  const std::vector<RootField>& Roots() const { return roots_; }
  const std::vector<std::unique_ptr<ObjectType>>& Objects() const { return objects_; }
  TypeKind KindOf(std::string_view type_name) const;

 private:
  Bindings() = default;
  std::shared_ptr<const Schema> schema_;
  std::vector<std::unique_ptr<ObjectType>> objects_;
  std::vector<std::unique_ptr<AbstractType>> abstracts_;
  std::vector<RootField> roots_;
  std::unordered_map<std::string_view, const ObjectType*> by_name_;
  std::unordered_map<std::type_index, const ObjectType*> by_record_;
  std::unordered_map<std::string_view, const AbstractType*> abstract_by_name_;
};

}  // namespace gqlserver
