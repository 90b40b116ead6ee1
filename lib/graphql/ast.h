// The syntax tree of GraphQL documents: executable documents (operations and
// fragments) and the schema language. Nodes live in an Arena owned by the
// document that holds them; names and texts are views into the document's
// source text or into the arena, lists are spans of arena memory. Every node
// is trivially destructible, so dropping the arena frees the whole tree.
//
// Pointers named `definition` and the like are filled in by schema building
// and by validation; they stay null in a document that was only parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace gqlserver {

// A named text that documents are parsed from.
struct Source {
  std::string name;
  std::string body;
  bool builtin = false;
};

// 1-based line and column; line 0 means unknown.
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
  const Source* source = nullptr;
};

// Bump allocator for syntax nodes.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(size_t size, size_t align) {
    size_t pad = -reinterpret_cast<uintptr_t>(next_) & (align - 1);  // align: a power of 2
    if (pad + size > left_) return AllocateBlock(size, align);
    void* out = next_ + pad;
    next_ += pad + size;
    left_ -= pad + size;
    return out;
  }

  template <typename T, typename... A>
  T* New(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T{std::forward<A>(args)...};
  }

  template <typename T>
  std::span<T> Copy(std::span<const T> items) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* out = static_cast<T*>(Allocate(sizeof(T) * items.size(), alignof(T)));
    for (size_t i = 0; i < items.size(); ++i) new (out + i) T(items[i]);
    return {out, items.size()};
  }

  std::string_view Copy(std::string_view text);

  // What the arena holds of the heap: its blocks and their list.
  size_t bytes() const { return bytes_ + blocks_.capacity() * sizeof(blocks_[0]); }

 private:
  void* AllocateBlock(size_t size, size_t align);

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t bytes_ = 0;  // of the blocks
  char* next_ = nullptr;
  size_t left_ = 0;
};

template <typename T>
using List = std::span<T* const>;

// Appends `text` as a quoted string literal, valid in GraphQL and in JSON.
void AppendQuoted(std::string& out, std::string_view text);

struct Definition;
struct FieldDefinition;
struct InputValueDefinition;
struct DirectiveDefinition;
struct FragmentDefinition;
struct VariableDefinition;

// A type reference: a named type, a list of a type, either possibly non-null.
struct Type {
  std::string_view name;       // empty for a list
  const Type* elem = nullptr;  // the entry type of a list
  bool non_null = false;
  Position pos;

  bool IsList() const { return elem != nullptr; }
  // The innermost named type's name.
  std::string_view NamedType() const;
  // "[Int!]!" and the like.
  std::string String() const;
};

enum class ValueKind : uint8_t {
  kVariable,
  kInt,
  kFloat,
  kString,
  kBlockString,
  kBoolean,
  kNull,
  kEnum,
  kList,
  kObject,
};

struct Value;

struct ObjectField {
  std::string_view name;
  Value* value = nullptr;
  Position pos;
};

// A literal or variable in a document.
struct Value {
  ValueKind kind = ValueKind::kNull;
  // Int and Float: the literal's text; String and BlockString: the decoded
  // text; Enum: the name; Variable: the name without "$"; Boolean: "true" or
  // "false"; Null: "null".
  std::string_view raw;
  List<Value> list;                     // kList
  std::span<const ObjectField> fields;  // kObject
  Position pos;

  // Set by validation: the type the value is used as; for a variable its
  // definition in the operation (for a use inside a fragment, in one of the
  // operations that spread it); for an object, its input type.
  const Type* expected_type = nullptr;
  const VariableDefinition* variable = nullptr;
  const Definition* input_definition = nullptr;

  // The value as GraphQL text ("\"a\"", "[1, 2]", "{a: $b}").
  std::string String() const;
};

struct Argument {
  std::string_view name;
  Value* value = nullptr;
  Position pos;
};

struct Directive {
  std::string_view name;
  std::span<const Argument> arguments;
  Position pos;
  // Set by validation (or schema building for schema directives).
  const DirectiveDefinition* definition = nullptr;

  const Argument* GetArgument(std::string_view name) const;
};

using DirectiveList = std::span<Directive>;
const Directive* FindDirective(DirectiveList directives, std::string_view name);

enum class SelectionKind : uint8_t { kField, kFragmentSpread, kInlineFragment };

struct Selection {
  SelectionKind kind;
  Position pos;
};

using SelectionSet = List<Selection>;

struct Field : Selection {
  std::string_view alias;  // the response key: the alias, or the name when none
  std::string_view name;
  std::span<const Argument> arguments;
  DirectiveList directives;
  SelectionSet selection_set;
  // Set by validation: the field's definition and the type it is selected on.
  const FieldDefinition* definition = nullptr;
  const Definition* object_definition = nullptr;

  const Argument* GetArgument(std::string_view name) const;
};

struct FragmentSpread : Selection {
  std::string_view name;
  DirectiveList directives;
  // Set by validation.
  const FragmentDefinition* fragment = nullptr;
  const Definition* object_definition = nullptr;
};

struct InlineFragment : Selection {
  std::string_view type_condition;  // empty when the fragment has none
  DirectiveList directives;
  SelectionSet selection_set;
  // Set by validation: the enclosing type.
  const Definition* object_definition = nullptr;
};

enum class Operation : uint8_t { kQuery, kMutation, kSubscription };
std::string_view OperationName(Operation op);  // "query", "mutation", "subscription"

struct VariableDefinition {
  std::string_view name;  // without "$"
  const Type* type = nullptr;
  Value* default_value = nullptr;
  DirectiveList directives;
  Position pos;
  // Set by validation: the named type's definition.
  const Definition* definition = nullptr;
};

struct OperationDefinition {
  Operation operation = Operation::kQuery;
  std::string_view name;  // empty for an anonymous operation
  std::span<VariableDefinition> variable_definitions;
  DirectiveList directives;
  SelectionSet selection_set;
  Position pos;
};

struct FragmentDefinition {
  std::string_view name;
  std::string_view type_condition;
  DirectiveList directives;
  SelectionSet selection_set;
  Position pos;
  // Set by validation.
  const Definition* definition = nullptr;
};

// A parsed executable document. It owns its source text and arena, so it is
// never moved or copied: it lives behind a pointer.
struct QueryDocument {
  Source source;
  Arena arena;
  std::vector<OperationDefinition*> operations;
  std::vector<FragmentDefinition*> fragments;
  // Definitions of the schema language found in an executable document; the
  // parser keeps their names ("schema" for a schema definition) and positions
  // so that validation can refuse them.
  struct ForeignDefinition {
    std::string_view name;
    Position pos;
  };
  std::vector<ForeignDefinition> type_system_definitions;

  // The operation called `name`; with an empty name, the only operation (null
  // when there are several or none).
  const OperationDefinition* GetOperation(std::string_view name) const;
  const FragmentDefinition* GetFragment(std::string_view name) const;
};

// ---------------------------------------------------------------------------
// Schema language

enum class DefinitionKind : uint8_t { kScalar, kObject, kInterface, kUnion, kEnum, kInputObject };
std::string_view DefinitionKindName(DefinitionKind kind);  // "SCALAR", "OBJECT", ...

enum class DirectiveLocation : uint8_t {
  // Executable locations
  kQuery,
  kMutation,
  kSubscription,
  kField,
  kFragmentDefinition,
  kFragmentSpread,
  kInlineFragment,
  kVariableDefinition,
  // Type-system locations
  kSchema,
  kScalar,
  kObject,
  kFieldDefinition,
  kArgumentDefinition,
  kInterface,
  kUnion,
  kEnum,
  kEnumValue,
  kInputObject,
  kInputFieldDefinition,
};
std::string_view DirectiveLocationName(DirectiveLocation location);  // "FIELD", ...
// False when the name is no location.
bool ParseDirectiveLocation(std::string_view name, DirectiveLocation* out);

// An argument of a field or directive, or a field of an input object.
struct InputValueDefinition {
  std::string_view description;
  std::string_view name;
  const Type* type = nullptr;
  Value* default_value = nullptr;
  DirectiveList directives;
  Position pos;
};

struct FieldDefinition {
  std::string_view description;
  std::string_view name;
  List<InputValueDefinition> arguments;
  const Type* type = nullptr;
  DirectiveList directives;
  Position pos;

  const InputValueDefinition* GetArgument(std::string_view name) const;
};

struct EnumValueDefinition {
  std::string_view description;
  std::string_view name;
  DirectiveList directives;
  Position pos;
};

// A named type of the schema. In a schema document the same record holds a
// definition or an extension (then `extension` is set); in a built schema the
// extensions are merged in.
struct Definition {
  DefinitionKind kind = DefinitionKind::kScalar;
  std::string_view description;
  std::string_view name;
  DirectiveList directives;
  std::span<const std::string_view> interfaces;  // object and interface
  List<FieldDefinition> fields;                  // object and interface
  List<InputValueDefinition> input_fields;       // input object
  List<EnumValueDefinition> enum_values;         // enum
  std::span<const std::string_view> types;       // union members
  Position pos;
  bool builtin = false;
  bool extension = false;

  bool IsLeaf() const { return kind == DefinitionKind::kScalar || kind == DefinitionKind::kEnum; }
  bool IsAbstract() const {
    return kind == DefinitionKind::kInterface || kind == DefinitionKind::kUnion;
  }
  bool IsComposite() const { return kind == DefinitionKind::kObject || IsAbstract(); }
  bool IsInputType() const { return IsLeaf() || kind == DefinitionKind::kInputObject; }
  const FieldDefinition* GetField(std::string_view name) const;
  const InputValueDefinition* GetInputField(std::string_view name) const;
  const EnumValueDefinition* GetEnumValue(std::string_view name) const;
};

struct DirectiveDefinition {
  std::string_view description;
  std::string_view name;
  List<InputValueDefinition> arguments;
  std::span<const DirectiveLocation> locations;
  bool repeatable = false;
  Position pos;
  bool builtin = false;

  const InputValueDefinition* GetArgument(std::string_view name) const;
  bool HasLocation(DirectiveLocation location) const;
};

struct OperationTypeDefinition {
  Operation operation = Operation::kQuery;
  std::string_view type;
  Position pos;
};

struct SchemaDefinition {
  std::string_view description;
  DirectiveList directives;
  std::span<const OperationTypeDefinition> operation_types;
  Position pos;
  bool extension = false;
};

// A parsed schema document: one or more sources parsed into one arena.
struct SchemaDocument {
  // Owned, or borrowed (an empty owner) from sources that outlive the document.
  std::vector<std::shared_ptr<const Source>> sources;
  Arena arena;
  std::vector<SchemaDefinition*> schema;  // schema definitions and extensions
  std::vector<DirectiveDefinition*> directives;
  std::vector<Definition*> definitions;
  std::vector<Definition*> extensions;
};

}  // namespace gqlserver
