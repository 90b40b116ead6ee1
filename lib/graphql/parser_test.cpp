/*
 * Feeds short literal documents to ParseQuery, ParseSchemas, ParseValue and the lexer, and
 * compares the resulting trees, decoded strings, positions and errors with values written out by
 * hand. Indices, lines and columns follow from the exact text of each literal, so changing its
 * spacing or the order of its parts means changing the expectations too. ASSERT checks guard the
 * dereferences and indexing that follow them, because they leave the test at once where EXPECT
 * carries on. The tests share no state, and tables of cases put the input into the failure message
 * to show which entry broke.
 */
#include "graphql/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "graphql/internal/lexer.h"

namespace gqlserver {
namespace {

// A failed parse is recorded with its error text and yields null, but does not stop the caller,
// which therefore has to assert the result before using it. The text is often a temporary that
// dies with the calling statement, so the returned document must not depend on it.
std::unique_ptr<QueryDocument> MustParse(const std::string& text) {
  auto doc = ParseQuery(Source{"q", text});
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().Text());
  return doc ? std::move(*doc) : nullptr;
}

TEST(ParserTest, ExecutableDocument) {
  auto doc = MustParse(R"(
    query Q($id: ID! = "0", $list: [[Int!]]) @dir(a: 1) {
      alias: field(s: "x", i: -12, f: 1.5e3, b: true, n: null, e: RED, v: $id,
                   l: [1, [2]], o: {k: {j: $list}})
      ... on T @skip(if: false) { x }
      ... { y }
      ...Frag
    }
    fragment Frag on T { z }
  )");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->operations.size(), 1u);
  const OperationDefinition* op = doc->operations[0];
  EXPECT_EQ(op->name, "Q");
  ASSERT_EQ(op->variable_definitions.size(), 2u);
  EXPECT_EQ(op->variable_definitions[0].type->String(), "ID!");
  EXPECT_EQ(op->variable_definitions[0].default_value->raw, "0");
  EXPECT_EQ(op->variable_definitions[1].type->String(), "[[Int!]]");
  EXPECT_EQ(op->variable_definitions[1].type->NamedType(), "Int");
  EXPECT_EQ(op->directives[0].name, "dir");

  ASSERT_EQ(op->selection_set.size(), 4u);
  // The casts are unchecked and rely on the order of the selections in the literal: field, two
  // inline fragments, spread.
  auto* field = static_cast<const Field*>(op->selection_set[0]);
  EXPECT_EQ(field->alias, "alias");
  EXPECT_EQ(field->name, "field");
  EXPECT_EQ(field->pos.line, 3u);
  EXPECT_EQ(field->pos.column, 7u);
  std::string args;
  for (const Argument& a : field->arguments)
    args += std::string(a.name) + "=" + a.value->String() + " ";
  // Numbers print as they were written (1.5e3 is not normalised), and strings get their quotes
  // back. The loop adds a space after every argument, hence the trailing one.
  EXPECT_EQ(args, "s=\"x\" i=-12 f=1.5e3 b=true n=null e=RED v=$id l=[1, [2]] o={k: {j: $list}} ");
  EXPECT_EQ(field->GetArgument("i")->value->kind, ValueKind::kInt);
  EXPECT_EQ(field->GetArgument("f")->value->kind, ValueKind::kFloat);
  EXPECT_EQ(field->GetArgument("e")->value->kind, ValueKind::kEnum);
  EXPECT_EQ(field->GetArgument("n")->value->kind, ValueKind::kNull);

  auto* inline_frag = static_cast<const InlineFragment*>(op->selection_set[1]);
  EXPECT_EQ(inline_frag->kind, SelectionKind::kInlineFragment);
  EXPECT_EQ(inline_frag->type_condition, "T");
  // A fragment without a type condition has an empty string here.
  EXPECT_EQ(static_cast<const InlineFragment*>(op->selection_set[2])->type_condition, "");
  EXPECT_EQ(static_cast<const FragmentSpread*>(op->selection_set[3])->name, "Frag");
  ASSERT_EQ(doc->fragments.size(), 1u);
  EXPECT_EQ(doc->GetFragment("Frag")->type_condition, "T");
  // An empty name finds the document's only operation even though that operation is named; an
  // unknown name gives null.
  EXPECT_EQ(doc->GetOperation(""), op);
  EXPECT_EQ(doc->GetOperation("Other"), nullptr);
}

TEST(ParserTest, StringsAreDecoded) {
  struct Case {
    const char* literal;
    std::string value;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("tab\tquote\"slash\/back\\")", "tab\tquote\"slash/back\\"},
      {R"("\u00e9\u{1F600}\uD83D\uDE00")", "\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"\"\"\"\n    first\n      indented\n\n    last\n  \"\"\"", "first\n  indented\n\nlast"},
      {R"("""  one line  """)", "  one line  "},
      {R"("""escaped \""" quotes""")", "escaped \"\"\" quotes"},
      {"\"\"\"\n  x \\\\\"\"\"\n  y\"\"\"", "x \\\"\"\"\ny"},
      {"\"\"\"\r\n  a\r\n  b\"\"\"", "a\nb"},
  };
  for (const Case& c : cases) {
    // The parsed value lives in the arena, so the arena is declared first and outlives it.
    Arena arena;
    Source source{"v", c.literal};
    auto value = ParseValue(&source, &arena);
    ASSERT_TRUE(value) << c.literal << ": " << value.error().Text();
    EXPECT_EQ((*value)->raw, c.value) << c.literal;
  }
}

TEST(ParserTest, SyntaxErrorsGiveLineAndColumn) {
  // Columns count from 1 in characters, not bytes: the bad escape after é is at column 10, as é
  // takes one column despite its two bytes. An unterminated string is reported where the input
  // ends, not at its opening quote, so the x case gives 2:13 rather than 2:8.
  struct Case {
    const char* text;
    uint32_t line, column;
    const char* message;
  } cases[] = {
      {"{", 1, 2, "Syntax Error: Expected Name, found <EOF>."},
      {"{ a(b: ) }", 1, 8, "Syntax Error: Unexpected \")\"."},
      {"query { a } }", 1, 13, "Syntax Error: Unexpected \"}\"."},
      {"{\n  a(b: \"x) }", 2, 13, "Syntax Error: Unterminated string."},
      {"{ a(b: 01) }", 1, 9, "Syntax Error: Invalid number, unexpected digit after 0: \"1\"."},
      {"{ a(b: 1.) }", 1, 10, "Syntax Error: Invalid number, expected digit but got: \")\"."},
      {"{ a ~ }", 1, 5, "Syntax Error: Unexpected character: \"~\"."},
      {"{ a(b: \"\\q\") }", 1, 9, "Syntax Error: Invalid character escape sequence: \"\\q\"."},
      {"{ a(b: \"\\uD800\") }", 1, 9,
       "Syntax Error: Invalid Unicode escape sequence: \"\\uD800\"."},
      {"fragment on on T { a }", 1, 10, "Syntax Error: Unexpected Name \"on\"."},
      {"query($a: ID = $b) { a }", 1, 16,
       "Syntax Error: Unexpected variable \"$b\" in constant value."},
      {"{ é }", 1, 3, "Syntax Error: Unexpected character: U+00C3."},
      {"{ a(b: \"é\\q\") }", 1, 10, "Syntax Error: Invalid character escape sequence: \"\\q\"."},
      {"{ a(b: \"\"\"\n  ü", 2, 4, "Syntax Error: Unterminated string."},
      {"", 1, 1, "Syntax Error: Unexpected <EOF>."},
  };
  for (const Case& c : cases) {
    auto doc = ParseQuery(Source{"q", c.text});
    ASSERT_FALSE(doc) << c.text;
    const GraphQLError& err = doc.error();
    EXPECT_EQ(err.message, c.message) << c.text;
    EXPECT_EQ(err.rule, "syntax");
    ASSERT_EQ(err.locations.size(), 1u) << c.text;
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(err.locations[0], (Location{c.line, c.column})) << c.text;
  }
  EXPECT_EQ(ParseQuery(Source{"doc.graphql", "{"}).error().Text(),
            "doc.graphql:1:2: Syntax Error: Expected Name, found <EOF>.");
}

// Hostile documents end in an error, not in a stack overflow or a long run.
TEST(ParserTest, NestingAndTokenLimits) {
  ParseOptions options;
  options.max_depth = 10;
  options.max_tokens = 50;
  // Repeats open and close around inner: nested(2, "{a", "}", "") gives "{a{a}}".
  auto nested = [](int depth, std::string open, std::string close, std::string inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // At the limit: fine.
  EXPECT_TRUE(ParseQuery(Source{"q", nested(10, "{a", "}", "")}, options));
  // One case for each kind of nesting: selection sets, lists, objects and list types. The object
  // case holds 52 tokens, over the limit of 50, so its expected message also requires the depth
  // check to fire before the whole text has been counted.
  for (const std::string& deep :
       {nested(11, "{ a ", "}", ""), "{ a(b: " + nested(11, "[", "]", "1") + ") }",
        "{ a(b: " + nested(11, "{c: ", "}", "1") + ") }",
        "query($v: " + nested(11, "[", "]", "Int") + ") { a }"}) {
    auto doc = ParseQuery(Source{"q", deep}, options);
    ASSERT_FALSE(doc) << deep;
    EXPECT_EQ(doc.error().message, "Syntax Error: Document nests deeper than 10 levels.");
  }
  // 62 tokens at a single level of nesting, so only the token limit can fail.
  std::string many = "{";
  for (int i = 0; i < 60; ++i) many += " a";
  many += " }";
  auto doc = ParseQuery(Source{"q", many}, options);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message,
            "Syntax Error: Document contains more than 50 tokens. Parsing aborted.");

  // The default limits hold against a very deep document.
  auto deep = ParseQuery(Source{"q", nested(100000, "[", "]", "") + "{ a }"});
  EXPECT_FALSE(deep);
}

TEST(ParserTest, SchemaLanguage) {
  Source source{"s", R"(
    "A description"
    schema { query: Q mutation: M }
    """
    Block
    """
    type Q implements & I & J @d { f(a: Int = 1 @x, "arg" b: [String!]!): T! @deprecated }
    interface I implements J { f: T }
    union U = | A | B
    enum E { ONE "two" TWO @x }
    input In { a: Int = 2, b: In }
    scalar S @specifiedBy(url: "u")
    directive @d(x: Int) repeatable on FIELD_DEFINITION | OBJECT
    extend type Q { g: Int }
    extend union U @d
    extend schema @d
  )"};
  auto doc = ParseSchemas(std::span(&source, 1));
  ASSERT_TRUE(doc) << doc.error().Text();
  // Q, I, U, E, In and S, in source order; the directive, the extensions and the schema blocks go
  // to lists of their own.
  ASSERT_EQ((*doc)->definitions.size(), 6u);
  const Definition* q = (*doc)->definitions[0];
  EXPECT_EQ(q->description, "Block");
  EXPECT_EQ(q->kind, DefinitionKind::kObject);
  // The leading & before I, like the leading | in the union below, adds no empty entry.
  ASSERT_EQ(q->interfaces.size(), 2u);
  EXPECT_EQ(q->interfaces[1], "J");
  const FieldDefinition* f = q->GetField("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type->String(), "T!");
  EXPECT_EQ(f->GetArgument("a")->default_value->raw, "1");
  EXPECT_EQ(f->GetArgument("b")->description, "arg");
  EXPECT_EQ(f->directives[0].name, "deprecated");
  const Definition* u = (*doc)->definitions[2];
  EXPECT_EQ(u->types.size(), 2u);
  const Definition* e = (*doc)->definitions[3];
  EXPECT_EQ(e->enum_values[1]->description, "two");
  EXPECT_EQ((*doc)->definitions[4]->input_fields.size(), 2u);
  ASSERT_EQ((*doc)->directives.size(), 1u);
  const DirectiveDefinition* d = (*doc)->directives[0];
  EXPECT_TRUE(d->repeatable);
  EXPECT_TRUE(d->HasLocation(DirectiveLocation::kObject));
  EXPECT_FALSE(d->HasLocation(DirectiveLocation::kField));
  // Only the extensions of Q and U count here. The extension of the schema joins the schema
  // definition in the schema list, which therefore also has two entries.
  ASSERT_EQ((*doc)->extensions.size(), 2u);
  EXPECT_TRUE((*doc)->extensions[0]->extension);
  ASSERT_EQ((*doc)->schema.size(), 2u);
  EXPECT_EQ((*doc)->schema[0]->description, "A description");
  EXPECT_EQ((*doc)->schema[0]->operation_types[1].type, "M");

  // Empty braces or parentheses, a union with no member after =, and an extension that adds
  // nothing are errors, as are the reserved enum value true, an unknown directive location and an
  // executable query.
  for (const char* bad :
       {"type A {}", "enum E { true }", "extend type A", "directive @d on NOWHERE",
        "type A { f(): Int }", "query { a }", "union U = "}) {
    Source s{"s", bad};
    EXPECT_FALSE(ParseSchemas(std::span(&s, 1))) << bad;
  }
}

// ParseQuery accepts these definitions and lists them in source order, apart from the operation
// between them. A schema extension has no name of its own and is listed as "schema".
TEST(ParserTest, TypeSystemDefinitionsInExecutableDocuments) {
  auto doc = MustParse("type Foo { a: Int } { a } extend schema @d directive @x on FIELD");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->type_system_definitions.size(), 3u);
  EXPECT_EQ(doc->type_system_definitions[0].name, "Foo");
  EXPECT_EQ(doc->type_system_definitions[1].name, "schema");
  EXPECT_EQ(doc->type_system_definitions[2].name, "x");
  EXPECT_EQ(doc->operations.size(), 1u);
}

TEST(LexerTest, PositionsCountCharactersAndLines) {
  Arena arena;
  Source source{"s", "\"\"\"a\nb\"\"\" \"é\" x\r\n  \"\"\"\r\n\"\"\" y # é\nz \"\"\"é\nü\"\"\" w"};
  Lexer lexer(&source, &arena);
  std::vector<std::pair<uint32_t, uint32_t>> positions;
  Token tok;
  // Stopping early, for whatever reason, leaves the list short, so the comparison below fails.
  while (lexer.Next(&tok) && tok.kind != TokenKind::kEndOfFile) {
    positions.emplace_back(tok.pos.line, tok.pos.column);
  }
  // \r\n is one line break, also inside a block string, and tokens after a multi-line string
  // continue from its last line. The é in the second token takes one column, which puts x at 2:10;
  // counted in bytes it would be 2:11.
  EXPECT_EQ(positions, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {1, 1}, {2, 6}, {2, 10}, {3, 3}, {4, 5}, {5, 1}, {5, 3}, {6, 6}}));
}

TEST(LexerTest, BlockStringValue) {
  // Blank lines at both ends are dropped and the common indent of 2 is removed. The first line is
  // left out of that indent, so "second" below loses its 2 spaces although "first" has none.
  EXPECT_EQ(BlockStringValue("\n\n  a\n    b\n  \n"), "a\n  b");
  EXPECT_EQ(BlockStringValue("first\n  second"), "first\nsecond");
  EXPECT_EQ(BlockStringValue("  \t  "), "");
}

}  // namespace
}  // namespace gqlserver
