// Which documents pass is checked against the reference implementation by
// tests/graphql/differential.test.mjs; these tests cover what validation
// leaves behind: the filled-in definitions and the coerced variables.
#include "graphql/validate.h"

#include <gtest/gtest.h>

#include <string>

#include "graphql/document.h"
#include "graphql/overlap.h"
#include "graphql/parser.h"

namespace gqlserver {
namespace {

// Shared by the tests in this file, which rely on its details. In Filter, min has a default, names
// refuses null entries and required must be given, while the query's plain [Int] argument allows
// null entries. The expected JSON below contains that default, so changing min here means changing
// those strings too.
constexpr char kSchema[] = R"(
  scalar Upload
  interface Named { name: String }
  type Dog implements Named { name: String barks: Boolean }
  input Filter { min: Int = 3, names: [String!], required: ID! }
  enum Kind { BIG small }
  type Query {
    dog(id: ID): Dog
    find(f: Filter, kind: Kind, n: Int, x: Float, s: String, list: [Int], up: Upload): [Named]
  }
)";

// Loads the schema on the first call and hands out the same object afterwards. The tests compare
// definition pointers by identity, so a fresh schema per call would make equal types look
// different. Parsed documents also point into it, and the static keeps it alive for them.
std::shared_ptr<const Schema> TestSchema() {
  static std::shared_ptr<const Schema> schema = [] {
    Source source{"s", kSchema};
    auto s = LoadSchema(std::span(&source, 1));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and the
    // lambda has to return one.
    EXPECT_TRUE(s) << s.error().Text();
    return *s;
  }();
  return schema;
}

// Parses one query that uses a variable, a named fragment and an inline fragment, then checks that
// each node points at the schema or document object it refers to. The pointers are compared, not
// names, so a copy of a definition would fail.
TEST(ValidateTest, FillsInDefinitions) {
  auto doc = Document::Parse(TestSchema(), R"(
    query($f: Filter) { find(f: $f, n: 1) { ...N ... on Dog { barks } } }
    fragment N on Named { name }
  )");
  ASSERT_TRUE(doc) << ErrorListText(doc.error());
  const Schema& s = *TestSchema();
  const OperationDefinition* op = (*doc)->GetOperation("");
  EXPECT_EQ(op->variable_definitions[0].definition, s.GetType("Filter"));
  // The casts are unchecked and depend on the order of selections in the query text: find comes
  // first, and inside it the spread of N precedes the inline fragment. Reordering the text means
  // changing the indexes.
  auto* find = static_cast<const Field*>(op->selection_set[0]);
  EXPECT_EQ(find->definition, s.query()->GetField("find"));
  EXPECT_EQ(find->object_definition, s.query());
  const Value* var = find->GetArgument("f")->value;
  EXPECT_EQ(var->expected_type->String(), "Filter");
  // The link goes to the definition inside the operation, so a use of $f reaches its declaration
  // without a lookup by name.
  EXPECT_EQ(var->variable, &op->variable_definitions[0]);
  auto* spread = static_cast<const FragmentSpread*>(find->selection_set[0]);
  EXPECT_EQ(spread->fragment, (*doc)->ast().GetFragment("N"));
  // The spread records the type it stands in, Named, which is what find returns a list of. The
  // field barks below records Dog instead, since the inline fragment narrows the type.
  EXPECT_EQ(spread->object_definition, s.GetType("Named"));
  auto* on_dog = static_cast<const InlineFragment*>(find->selection_set[1]);
  auto* barks = static_cast<const Field*>(on_dog->selection_set[0]);
  EXPECT_EQ(barks->object_definition, s.GetType("Dog"));
  EXPECT_EQ(barks->definition->type->String(), "Boolean");
  EXPECT_EQ((*doc)->ast().GetFragment("N")->definition, s.GetType("Named"));
}

TEST(ValidateTest, ErrorsNameTheirRule) {
  auto doc = Document::Parse(TestSchema(), "{ dog { colour } }");
  ASSERT_FALSE(doc);
  ASSERT_EQ(doc.error().size(), 1u);
  EXPECT_EQ(doc.error()[0].rule, "FieldsOnCorrectType");
  EXPECT_EQ(doc.error()[0].message, "Cannot query field \"colour\" on type \"Dog\".");
  // Line and column count from 1: in "{ dog { colour } }" the c of colour is the ninth character.
  EXPECT_EQ(doc.error()[0].locations[0], (Location{1, 9}));
}

// Checking that fields merge grows with the square of the fragments that a
// selection combines; past a fixed amount of work the check refuses the
// document instead of running on.
TEST(ValidateTest, OverlapCheckIsBounded) {
  // Builds two chains of n fragments, each fragment spreading the next of its own chain. For n =
  // 2, A0 spreads A1 and B0 spreads B1, while A1 and B1 select just name. Both chains start in one
  // selection, so their fragments have to be compared across: 2,500 pairs for n = 50, and 360,000
  // for n = 600.
  auto chains = [](int n) {
    std::string q = "{ dog { ...A0 ...B0 } }";
    for (int i = 0; i < n; ++i) {
      for (const char* chain : {"A", "B"}) {
        q += " fragment " + std::string(chain) + std::to_string(i) + " on Dog { name ";
        // The last fragment of a chain spreads nothing, as the next name would be undefined and
        // raise an error of its own.
        if (i + 1 < n) q += "..." + std::string(chain) + std::to_string(i + 1);
        q += " }";
      }
    }
    return q;
  };
  // The fields are all the same name on Dog, so nothing really conflicts. The short chains show
  // that, and the error for the long ones can then come from the limit alone.
  EXPECT_TRUE(Document::Parse(TestSchema(), chains(50)));
  auto doc = Document::Parse(TestSchema(), chains(600));
  ASSERT_FALSE(doc);
  ASSERT_EQ(doc.error().size(), 1u);
  EXPECT_EQ(doc.error()[0].rule, "OverlappingFieldsCanBeMerged");
}

// Once its comparisons are spent the check stops as a whole: the pairs of
// 3,000 fields under one key (4.5 million) are not each looked at.
TEST(ValidateTest, OverlapCheckStopsWhenItsBudgetIsSpent) {
  std::string q = "{ dog {";
  for (int i = 0; i < 3000; ++i) q += " name";
  q += " } }";
  // Parses without validating, so that the checker can be run by hand and its counter read
  // afterwards. The fragment tables stay empty because the query has no fragments.
  auto ast = ParseQuery(Source{"", q, false});
  ASSERT_TRUE(ast);
  const Schema& schema = *TestSchema();
  OverlapChecker::Fragments fragments;
  OverlapChecker::FragmentIndexes indexes;
  ErrorList errors;
  OverlapChecker checker(schema, fragments, indexes, errors);
  auto* dog = static_cast<const Field*>((*ast)->operations[0]->selection_set[0]);
  checker.FindConflictsWithin(schema.GetType("Dog"), dog->selection_set);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rule, kOverlappingFieldsCanBeMerged);
  // The count ends one past the limit: the request that finds the budget spent is the last one
  // made.
  EXPECT_EQ(checker.budget_calls(), static_cast<size_t>(OverlapChecker::kMaxComparisons) + 1);
}

// The introspection depth check follows fragment spreads; a fragment spread
// twice in each of a chain of fragments is looked at once per depth, not once
// per path (2^40 here).
TEST(ValidateTest, IntrospectionDepthThroughSharedFragments) {
  // Chains F0 to F39, each spreading its successor twice, and puts the given selection into F40.
  // The two documents below therefore differ in that innermost text alone.
  auto doubling = [](const char* last) {
    std::string q = "{ __schema { ...F0 } }";
    for (int i = 0; i < 40; ++i) {
      q += " fragment F" + std::to_string(i) + " on __Schema { ...F" + std::to_string(i + 1) +
           " ...F" + std::to_string(i + 1) + " }";
    }
    return q + " fragment F40 on __Schema { " + last + " }";
  };
  auto shallow = Document::Parse(TestSchema(), doubling("types { fields { name } }"));
  EXPECT_TRUE(shallow) << ErrorListText(shallow.error());
  // Below types this nests fields, interfaces and possibleTypes, where the accepted document has
  // fields alone.
  auto deep = Document::Parse(
      TestSchema(),
      doubling("types { fields { type { interfaces { possibleTypes { name } } } } }"));
  ASSERT_FALSE(deep);
  ASSERT_EQ(deep.error().size(), 1u);
  EXPECT_EQ(deep.error()[0].rule, "MaxIntrospectionDepth");
}

// One row of the table below. gtest uses the name as part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct CoerceCase {
  const char* name;
  const char* variables;  // JSON
  const char* coerced;    // JSON of the result, or null when refused
};

class CoerceVariablesTest : public ::testing::TestWithParam<CoerceCase> {};

// Declares one variable for each kind of type and uses each of them, since validation refuses an
// unused variable. The second find needs its alias: two fields under one key with different
// arguments would not merge.
TEST_P(CoerceVariablesTest, Coerces) {
  const CoerceCase& c = GetParam();
  auto doc = Document::Parse(TestSchema(), R"(
    query($id: ID, $s: String, $n: Int, $x: Float, $f: Filter, $k: Kind, $l: [Int], $up: Upload,
          $d: Int = 7) {
      dog(id: $id) { name }
      find(f: $f, kind: $k, n: $n, x: $x, s: $s, list: $l, up: $up) { name }
      again: find(n: $d) { name }
    }
  )");
  ASSERT_TRUE(doc) << ErrorListText(doc.error());
  auto input = RawValueFromJSON(c.variables);
  ASSERT_TRUE(input) << input.error();
  auto out = CoerceVariableValues(*TestSchema(), *(*doc)->GetOperation(""), *input);
  if (c.coerced == nullptr) {
    // The streamed text is evaluated when the check fails, and then out does hold a value to
    // print.
    EXPECT_FALSE(out) << out->ToJSON();
    return;
  }
  ASSERT_TRUE(out) << ErrorListText(out.error());
  // Compares text, so member order counts: what the request gave comes first, in its order, and
  // filled-in defaults follow.
  EXPECT_EQ(out->ToJSON(), c.coerced);
}

// The default of $d shows up as "d":7 in each accepted result unless the request sets d; an
// explicit null counts as set and is kept. A lone 5 for [Int] becomes [5]. A null entry passes in
// [Int] but not in [String!]. Text for a Float may be hexadecimal, as 0x1p-2 (0.25), but 1e999 is
// refused both as text and as a number, being beyond the range of a double.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoerceVariablesTest,
    ::testing::Values(
        CoerceCase{"defaults", "{}", R"({"d":7})"},
        // Numbers keep their text for ID and String; Int and Float variables
        // become numbers.
        CoerceCase{"id_number", R"({"id":1e3})", R"({"id":1e3,"d":7})"},
        CoerceCase{"string_number", R"({"s":7})", R"({"s":7,"d":7})"},
        CoerceCase{"int", R"({"n":12,"d":1})", R"({"n":12,"d":1})"},
        CoerceCase{"int_fraction", R"({"n":1.5})", nullptr},
        CoerceCase{"int_text", R"({"n":"1"})", nullptr},
        CoerceCase{"float_number", R"({"x":2})", R"({"x":2,"d":7})"},
        CoerceCase{"float_text", R"({"x":"Inf"})", R"({"x":"Inf","d":7})"},
        CoerceCase{"float_nan_text", R"({"x":"nan"})", R"({"x":"nan","d":7})"},
        CoerceCase{"float_hex_text", R"({"x":"0x1p-2"})", R"({"x":"0x1p-2","d":7})"},
        CoerceCase{"float_bad_text", R"({"x":"1.5kg"})", nullptr},
        CoerceCase{"float_huge_text", R"({"x":"1e999"})", nullptr},
        CoerceCase{"float_huge_number", R"({"x":1e999})", nullptr},
        CoerceCase{"input_default_filled", R"({"f":{"required":"r"}})",
                   R"({"f":{"required":"r","min":3},"d":7})"},
        CoerceCase{"input_missing_required", R"({"f":{"min":1}})", nullptr},
        CoerceCase{"input_unknown_field", R"({"f":{"required":"r","x":1}})", nullptr},
        CoerceCase{"input_nested_list", R"({"f":{"required":"r","names":"a"}})",
                   R"({"f":{"required":"r","names":["a"],"min":3},"d":7})"},
        CoerceCase{"input_null_entry", R"({"f":{"required":"r","names":["a",null]}})", nullptr},
        CoerceCase{"enum", R"({"k":"small"})", R"({"k":"small","d":7})"},
        CoerceCase{"enum_unknown", R"({"k":"SMALL"})", nullptr},
        CoerceCase{"list_single", R"({"l":5})", R"({"l":[5],"d":7})"},
        CoerceCase{"list_nulls", R"({"l":[1,null]})", R"({"l":[1,null],"d":7})"},
        CoerceCase{"custom_any", R"({"up":{"a":[true]}})", R"({"up":{"a":[true]},"d":7})"},
        CoerceCase{"explicit_null", R"({"id":null,"d":null})", R"({"id":null,"d":null})"},
        CoerceCase{"not_an_object", "[1]", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A variable declared Int or Float becomes a number; numbers inside input
// objects and lists keep their text for the argument readers.
TEST(CoerceVariablesTest, OnlyTopLevelNumbersAreConverted) {
  auto doc = Document::Parse(TestSchema(),
                             "query($n: Int!, $x: Float, $f: Filter, $l: [Int]) {"
                             " find(n: $n, x: $x, f: $f, list: $l) { name } }");
  ASSERT_TRUE(doc) << ErrorListText(doc.error());
  auto out = CoerceVariableValues(*TestSchema(), *(*doc)->GetOperation(""),
                                  *RawValueFromJSON(R"({"n":4,"x":1.25,"f":{"required":"r",)"
                                                    R"("min":5},"l":[6]})"));
  ASSERT_TRUE(out) << ErrorListText(out.error());
  // Int! counts as Int here: the non-null mark does not prevent the conversion.
  EXPECT_EQ(out->Get("n")->kind, RawValue::Kind::kInt);
  EXPECT_EQ(out->Get("n")->integer, 4);
  EXPECT_EQ(out->Get("x")->kind, RawValue::Kind::kFloat);
  EXPECT_EQ(out->Get("x")->number, 1.25);
  EXPECT_EQ(out->Get("f")->Get("min")->kind, RawValue::Kind::kNumber);
  EXPECT_EQ(out->Get("f")->Get("min")->text, "5");
  EXPECT_EQ(out->Get("l")->list[0].kind, RawValue::Kind::kNumber);
}

// Three ways to fail a required variable, each with its own message: absent, given as null, and
// given with a value of the wrong shape. The last message quotes the value as JSON.
TEST(CoerceVariablesTest, RequiredVariables) {
  auto doc = Document::Parse(TestSchema(), "query($id: ID!) { dog(id: $id) { name } }");
  ASSERT_TRUE(doc);
  const OperationDefinition& op = *(*doc)->GetOperation("");
  auto missing = CoerceVariableValues(*TestSchema(), op, RawValue::Object({}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()[0].message,
            "Variable \"$id\" of required type \"ID!\" was not provided.");
  auto null = CoerceVariableValues(*TestSchema(), op, *RawValueFromJSON(R"({"id":null})"));
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error()[0].message, "Variable \"$id\" of non-null type \"ID!\" must not be null.");
  auto bad = CoerceVariableValues(*TestSchema(), op, *RawValueFromJSON(R"({"id":[1]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error()[0].message,
            "Variable \"$id\" got invalid value [1]; ID cannot represent a non string value: [1]");
}

}  // namespace
}  // namespace gqlserver
