// A built schema: the prelude and the schema sources parsed, extensions
// merged, checked, with the lookups that validation and execution need.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphql/ast.h"
#include "graphql/error.h"
#include "graphql/parser.h"

namespace gqlserver {

// The built-in declarations: the scalars Int, Float, String, Boolean and ID;
// the directives @include, @skip, @deprecated, @specifiedBy and @defer; the
// introspection types.
const Source& Prelude();

class Schema {
 public:
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  const Definition* query() const { return query_; }
  const Definition* mutation() const { return mutation_; }
  const Definition* subscription() const { return subscription_; }
  const Definition* RootType(Operation op) const;
  std::string_view description() const { return description_; }

  // Null when the schema has no such type or directive.
  const Definition* GetType(std::string_view name) const;
  const DirectiveDefinition* GetDirective(std::string_view name) const;

  // Every type and directive, in declaration order (the prelude's first).
  const std::vector<const Definition*>& Types() const { return types_; }
  const std::vector<const DirectiveDefinition*>& Directives() const { return directives_; }

  // The object types a value of `def` can be: the members of a union, the
  // implementing objects of an interface, the object itself. Declaration order.
  std::span<const Definition* const> GetPossibleTypes(const Definition* def) const;
  // The interfaces and unions `def` belongs to (interfaces it implements,
  // unions that list it), in declaration order.
  std::span<const Definition* const> GetImplements(const Definition* def) const;
  bool IsPossibleType(const Definition* abstract, const Definition* object) const;
  // Whether the types of `a` and `b` can have an object type in common.
  bool TypesOverlap(const Definition* a, const Definition* b) const;

 private:
  friend class SchemaBuilder;
  Schema() = default;

  std::unique_ptr<SchemaDocument> doc_;  // owns the sources and the arena
  const Definition* query_ = nullptr;
  const Definition* mutation_ = nullptr;
  const Definition* subscription_ = nullptr;
  std::string_view description_;
  std::vector<const Definition*> types_;
  std::vector<const DirectiveDefinition*> directives_;
  // A type's place in types_, which is also its place in doc_->definitions.
  std::unordered_map<std::string_view, size_t> type_index_;
  std::unordered_map<std::string_view, const DirectiveDefinition*> directive_index_;

  // From a definition to others, in the order they were added: pairs sorted
  // stably by their first member once all are in, found by binary search.
  class Relation {
   public:
    void Add(const Definition* from, const Definition* to) { pairs_.emplace_back(from, to); }
    void Seal();
    std::span<const Definition* const> Get(const Definition* from) const;

   private:
    std::vector<std::pair<const Definition*, const Definition*>> pairs_;
    std::vector<const Definition*> from_, to_;  // pairs_ split, once sealed
  };
  Relation possible_types_;
  Relation implements_;
};

// Parses the prelude followed by `sources`, merges extensions (a type keeps
// its fields in document order, extension fields appended) and checks the
// result: referenced types exist and are of the right kind, objects and
// interfaces implement their interfaces with compatible fields, union members
// are objects, directives are used where they may be.
ParseResult<std::shared_ptr<const Schema>> LoadSchema(std::span<const Source> sources);
// The same for sources that live as long as the program (embedded text):
// they are read where they are instead of being copied into the schema.
ParseResult<std::shared_ptr<const Schema>> LoadSchemaInPlace(std::span<const Source> sources);

// The meta fields every query may select: __typename on any composite type,
// __schema and __type on the query root type.
const FieldDefinition* TypenameField();
const FieldDefinition* SchemaField();
const FieldDefinition* TypeField();

// Is `sub` a valid type where `super` is expected (covariant output types)?
bool IsTypeSubTypeOf(const Schema& schema, const Type* sub, const Type* super);

}  // namespace gqlserver
