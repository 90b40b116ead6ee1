/*
 * Loads small schemas from text and checks what comes out: the prelude, the place of extension
 * fields, who owns the source text, the choice of root types, the exact error messages, and
 * subtyping. Most tests go through Load, which gives its text a fixed file name that the position
 * check in RefusesInvalidSchemas depends on. Definitions are looked up by name and compared by
 * pointer or by list of names, so order counts as well as content. An ASSERT guards each load,
 * because the lines after it dereference the result.
 */
#include "graphql/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gqlserver {
namespace {

// The source is a local that dies on return, so the tests rely on LoadSchema having copied the
// text into the schema.
ParseResult<std::shared_ptr<const Schema>> Load(const std::string& text) {
  Source source{"schema.graphql", text};
  return LoadSchema(std::span(&source, 1));
}

// Keeps the order of the span, so that comparing the result with a literal list also checks
// declaration order.
std::vector<std::string> Names(std::span<const Definition* const> defs) {
  std::vector<std::string> out;
  for (const Definition* d : defs) out.emplace_back(d->name);
  return out;
}

TEST(SchemaTest, PreludeIsBuiltIn) {
  auto schema = Load("type Query { a: Int }");
  ASSERT_TRUE(schema) << schema.error().Text();
  // The first star unwraps the parse result, the second the shared pointer. The reference is good
  // only while `schema` is in scope.
  const Schema& s = **schema;
  for (const char* scalar : {"Int", "Float", "String", "Boolean", "ID"}) {
    // Must be an ASSERT: the next line reads through the same pointer.
    ASSERT_NE(s.GetType(scalar), nullptr) << scalar;
    EXPECT_TRUE(s.GetType(scalar)->builtin);
  }
  for (const char* type : {"__Schema", "__Type", "__TypeKind", "__Field", "__InputValue",
                           "__EnumValue", "__Directive", "__DirectiveLocation"}) {
    EXPECT_NE(s.GetType(type), nullptr) << type;
  }
  std::vector<std::string> directives;
  for (const DirectiveDefinition* d : s.Directives()) directives.emplace_back(d->name);
  // The text loaded declares no directives of its own, so this list is the prelude's alone. Adding
  // or reordering one there fails here.
  EXPECT_EQ(directives,
            (std::vector<std::string>{"include", "skip", "deprecated", "specifiedBy", "defer"}));
  const DirectiveDefinition* defer = s.GetDirective("defer");
  EXPECT_EQ(defer->GetArgument("if")->default_value->raw, "true");
  EXPECT_EQ(defer->GetArgument("label")->type->String(), "String");
  EXPECT_TRUE(defer->HasLocation(DirectiveLocation::kInlineFragment));
  EXPECT_FALSE(defer->HasLocation(DirectiveLocation::kField));
  // For a string default, raw is the content without its quotes.
  EXPECT_EQ(s.GetDirective("deprecated")->GetArgument("reason")->default_value->raw,
            "No longer supported");
  // With no schema block the root type is found by its name, and it is the same object that
  // GetType returns.
  EXPECT_EQ(s.query(), s.GetType("Query"));
  EXPECT_EQ(s.mutation(), nullptr);
}

TEST(SchemaTest, ExtensionsAppendInDocumentOrder) {
  auto schema = Load(R"(
    interface I { id: ID }
    type Query { b: Int }
    extend type Query { a: Int c: Int }
    type A { x: Int }
    extend type A implements I { id: ID }
    union U = A
    extend union U = B
    type B { y: Int }
    enum E { X }
    extend enum E { Y }
    extend type Query { d: Int }
  )");
  ASSERT_TRUE(schema) << schema.error().Text();
  const Schema& s = **schema;
  std::vector<std::string> fields;
  for (const FieldDefinition* f : s.query()->fields) fields.emplace_back(f->name);
  // b comes from the definition, a and c from the first extension, d from the last one, although
  // other types are declared in between.
  EXPECT_EQ(fields, (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(Names(s.GetPossibleTypes(s.GetType("I"))), (std::vector<std::string>{"A"}));
  // B joins through an extension written before B itself is declared, so members can't be resolved
  // while the text is still being read.
  EXPECT_EQ(Names(s.GetPossibleTypes(s.GetType("U"))), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Names(s.GetImplements(s.GetType("A"))), (std::vector<std::string>{"I", "U"}));
  EXPECT_EQ(s.GetType("E")->enum_values.size(), 2u);
  EXPECT_TRUE(s.IsPossibleType(s.GetType("U"), s.GetType("B")));
  EXPECT_FALSE(s.IsPossibleType(s.GetType("I"), s.GetType("B")));
}

// In place, definitions point into the caller's source; a copying load's
// outlive it.
TEST(SchemaTest, InPlaceLoadReadsTheSourceWhereItIs) {
  // Static because an in-place load needs a source that lives as long as the program.
  static const Source source{"embedded.graphql", "type Query { a: Int }"};
  auto in_place = LoadSchemaInPlace(std::span(&source, 1));
  ASSERT_TRUE(in_place) << in_place.error().Text();
  EXPECT_EQ((*in_place)->query()->pos.source, &source);
  // The name is a view into the body itself: "type " takes five characters, so Query starts at
  // offset 5.
  EXPECT_EQ((*in_place)->query()->name.data(), source.body.data() + 5);

  // Declared outside the block so that it outlives both the temporary source and the load result.
  // The checks after the block then read only what the schema owns.
  std::shared_ptr<const Schema> copied;
  {
    Source temporary{"temporary.graphql", "type Query { a: Int }"};
    auto loaded = LoadSchema(std::span(&temporary, 1));
    ASSERT_TRUE(loaded) << loaded.error().Text();
    copied = *loaded;
  }
  EXPECT_EQ(copied->query()->pos.source->name, "temporary.graphql");
  EXPECT_EQ(copied->query()->fields[0]->name, "a");
}

// A schema block overrides the default names: the type called Query stays an ordinary type, and an
// operation the block leaves out has no root.
TEST(SchemaTest, ExplicitRootTypes) {
  auto schema = Load(
      "schema { query: Q subscription: S } type Q { a: Int } type S { e: Int }"
      " type Query { unused: Int }");
  ASSERT_TRUE(schema) << schema.error().Text();
  EXPECT_EQ((*schema)->query()->name, "Q");
  EXPECT_EQ((*schema)->subscription()->name, "S");
  EXPECT_EQ((*schema)->RootType(Operation::kMutation), nullptr);
}

TEST(SchemaTest, RefusesInvalidSchemas) {
  // Messages are compared whole, so a change of wording in the checker must be made here too. In
  // the input cycle case, A.b: B! and B.d: A! close the loop; B.c: [A!]! would not, since a list
  // can be empty.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"type Query { a: Missing }", "Unknown type \"Missing\"."},
      {"type Query { a: Int } type Query { b: Int }", "Cannot redeclare type Query."},
      {"type Query { a: Int } extend type Nope { b: Int }",
       "Cannot extend type \"Nope\" because it is not defined."},
      {"type Query { a: Int } input Query2 { a: Int } extend type Query2 { b: Int }",
       "Cannot extend non-OBJECT type \"Query2\"."},
      {"type Query { a: Int } extend type Query { a: String }",
       "Field Query.a can only be defined once."},
      {"type Query { a(x: Query): Int }",
       "The type of Query.a(x:) must be Input Type but got: Query."},
      {"input In { a: Int } type Query { a: In }",
       "The type of Query.a must be Output Type but got: In."},
      {"interface I { id: ID! } type Query implements I { a: Int }",
       "Interface field I.id expected but Query does not provide it."},
      {"interface I { id: ID! } type Query implements I { id: ID }",
       "Interface field I.id expects type ID! but Query.id is type ID."},
      {"interface I { f(x: Int): Int } type Query implements I { f: Int }",
       "Interface field argument I.f(x:) expected but Query.f does not provide it."},
      {"interface I { f: Int } type Query implements I { f(y: Int!): Int }",
       "Object field Query.f includes required argument y that is missing from the Interface "
       "field I.f."},
      {"interface J { a: Int } interface I implements J { a: Int } type Query implements I { a: "
       "Int }",
       "Type Query must implement J because it is implemented by I."},
      {"type Query { a: Int } union U = Query | String",
       "Union type U can only include Object "
       "types, it cannot include String."},
      {"type Query { a: Int } type T implements Query { a: Int }",
       "Type T must only implement Interface types, it cannot implement Query."},
      {"type Query { a: Int @skip(if: true) }",
       "Directive \"@skip\" may not be used on FIELD_DEFINITION."},
      {"directive @d(x: Int!) on OBJECT type Query @d { a: Int }",
       "Directive \"@d\" argument \"x\" of type \"Int!\" is required, but it was not provided."},
      {"type Query { a: Int @nope }", "Unknown directive \"@nope\"."},
      {"type Mutation { a: Int }", "Query root type must be provided."},
      {"type Query { __a: Int }",
       "Name \"__a\" must not begin with \"__\", which is reserved by GraphQL introspection."},
      {"type Query { a: Int } enum E { A A }", "Enum value E.A can only be defined once."},
      {"type Query { a(x: A): Int } input A { b: B! } input B { c: [A!]! d: A! }",
       "Cannot reference Input Object \"A\" within itself through a series of non-null fields."},
      {"type Query { a: Int", "Syntax Error: Expected Name, found <EOF>."},
  };
  for (const Case& c : cases) {
    auto schema = Load(c.text);
    // A text that loads by mistake ends the whole test, as there is no error to read; a wrong
    // message only fails its own case.
    ASSERT_FALSE(schema) << c.text;
    EXPECT_EQ(schema.error().message, c.message) << c.text;
  }
  // Text() puts file, line and column before the message, counted from 1. Column 17 is the M of
  // Missing, so the error points at the type reference and not at the field.
  EXPECT_EQ(Load("type Query { a: Missing }").error().Text(),
            "schema.graphql:1:17: Unknown type \"Missing\".");
}

TEST(SchemaTest, SubTypes) {
  auto schema = Load(R"(
    interface I { id: ID }
    type A implements I { id: ID }
    type B { id: ID }
    union U = A | B
    type Query { a: A }
  )");
  ASSERT_TRUE(schema);
  // Builds a type reference by hand. A named type has a name and no element; a list has an empty
  // name and points to its element type.
  auto type = [](std::string_view name, bool non_null = false, const Type* elem = nullptr) {
    return Type{name, elem, non_null, {}};
  };
  Type a = type("A"), a_nn = type("A", true), i = type("I"), u = type("U"), b = type("B");
  // The lists hold the addresses of a and i, which therefore have to be declared before them and
  // stay in scope.
  Type list_a = type("", false, &a), list_i = type("", false, &i);
  const Schema& s = **schema;
  EXPECT_TRUE(IsTypeSubTypeOf(s, &a, &i));
  // A non-null value fits where null is allowed, but not the other way round, as the next check
  // shows.
  EXPECT_TRUE(IsTypeSubTypeOf(s, &a_nn, &i));
  EXPECT_FALSE(IsTypeSubTypeOf(s, &a, &a_nn));
  EXPECT_TRUE(IsTypeSubTypeOf(s, &b, &u));
  EXPECT_FALSE(IsTypeSubTypeOf(s, &b, &i));
  // Lists follow their elements: [A] fits [I] because A fits I. A bare A doesn't fit [A], since
  // output types aren't wrapped into lists.
  EXPECT_TRUE(IsTypeSubTypeOf(s, &list_a, &list_i));
  EXPECT_FALSE(IsTypeSubTypeOf(s, &a, &list_a));
  EXPECT_TRUE(s.TypesOverlap(s.GetType("I"), s.GetType("U")));
  EXPECT_FALSE(s.TypesOverlap(s.GetType("B"), s.GetType("I")));
}

}  // namespace
}  // namespace gqlserver
