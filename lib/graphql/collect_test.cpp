/*
 * Exercises CollectFields and the RawValue functions that read JSON and work out arguments. Except
 * for the JSON test, each test loads a small schema, parses a query against it and takes the field
 * under test from the operation's selection set. Results are mostly compared as text, from
 * Describe for fields and ToJSON for values, which checks order as well as content. Each parsed
 * document is asserted first, since the lines after it dereference it.
 */
#include "graphql/collect.h"

#include <gtest/gtest.h>

#include <string>

#include "graphql/document.h"
#include "graphql/value.h"

namespace gqlserver {
namespace {

std::shared_ptr<const Schema> TestSchema() {
  static std::shared_ptr<const Schema> schema = [] {
    Source source{"s", R"(
      interface Named { name: String id: ID }
      type Dog implements Named { name: String id: ID barks: Boolean }
      type Cat implements Named { name: String id: ID }
      type Query { pet: Named }
    )"};
    return LoadSchema(std::span(&source, 1)).value();
  }();
  return schema;
}

// "key(name)[label]" per collected field, with the number of sub-selections.
std::string Describe(const std::vector<CollectedField>& fields) {
  // The field id under the key lazy prints as lazy(id)[defer:late]. A deferred field without a
  // label still prints [defer:], which tells it from one that is not deferred.
  std::string out;
  for (const CollectedField& f : fields) {
    if (!out.empty()) out += " ";
    out += std::string(f.alias());
    if (f.alias() != f.name()) out += "(" + std::string(f.name()) + ")";
    if (f.deferred) out += "[defer:" + std::string(f.label) + "]";
    if (!f.selections.empty()) out += "/" + std::to_string(f.selections.size());
  }
  return out;
}

TEST(CollectFieldsTest, FragmentsDirectivesAndMerging) {
  auto doc = Document::Parse(TestSchema(), R"(
    query($yes: Boolean!, $no: Boolean = false) {
      pet {
        name
        ... on Dog { barks id }
        ... on Cat { meow: name }
        ...F
        ...F
        id @skip(if: $yes)
        skipped: name @include(if: $no)
        kept: name @include(if: $yes) @skip(if: false)
        ... @include(if: $no) { hidden: id }
        ... @defer(label: "late") { lazy: id }
        ... @defer(if: false) { eager: id }
        ...G @defer
      }
    }
    fragment F on Named { name first: id }
    fragment G on Dog { id late2: barks }
  )");
  ASSERT_TRUE(doc) << ErrorListText(doc.error());
  auto* pet = static_cast<const Field*>((*doc)->GetOperation("")->selection_set[0]);
  Variables vars = *RawValueFromJSON(R"({"yes": true, "no": false})");

  std::vector<std::string_view> dog{"Dog", "Named"};
  // With yes true and no false, skipped and hidden drop out and kept passes both its directives.
  // The skipped id changes nothing, as the Dog fragment has already added that key. G is deferred,
  // yet its id joins the existing entry, which stays undeferred; only late2 is new, with an empty
  // label.
  EXPECT_EQ(Describe(CollectFields(pet->selection_set, dog, vars)),
            "name barks id first(id) kept(name) lazy(id)[defer:late] eager(id) "
            "late2(barks)[defer:]");
  std::vector<std::string_view> cat{"Cat", "Named"};
  // For a Cat the Dog fragment and G do not apply, so barks and late2 are gone, and id is missing
  // because only the skipped field would have added it.
  EXPECT_EQ(Describe(CollectFields(pet->selection_set, cat, vars)),
            "name meow(name) first(id) kept(name) lazy(id)[defer:late] eager(id)");
  // With yes false the plain id comes back, after first(id) as in the query, and kept now fails
  // its @include.
  EXPECT_EQ(Describe(CollectFields(pet->selection_set, cat,
                                   *RawValueFromJSON(R"({"yes": false, "no": false})"))),
            "name meow(name) first(id) id lazy(id)[defer:late] eager(id)");
}

TEST(CollectFieldsTest, SubSelectionsOfOneKeyAreMerged) {
  Source source{"s", R"(
    type T { a: T b: Int c: Int }
    type Query { t: T }
  )"};
  auto schema = LoadSchema(std::span(&source, 1)).value();
  auto doc = Document::Parse(schema, "{ t { a { b } ... on T { a { c } } a { b } } }");
  ASSERT_TRUE(doc) << ErrorListText(doc.error());
  auto* t = static_cast<const Field*>((*doc)->GetOperation("")->selection_set[0]);
  std::vector<std::string_view> satisfies{"T"};
  auto fields = CollectFields(t->selection_set, satisfies, Variables());
  // The key a appears three times, once inside a fragment, and makes one entry whose
  // sub-selections are b, c and b. Collecting those in turn folds the repeated b.
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].field, t->selection_set[0]);  // the first position
  EXPECT_EQ(Describe(CollectFields(fields[0].selections, satisfies, Variables())), "b c");
}

TEST(ValueTest, JSONKeepsNumberTextAndOrder) {
  auto v = RawValueFromJSON(R"({"z": 1e3, "a": [1, -0.50, true, null, "s"], "m": {}})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->ToJSON(), R"({"z":1e3,"a":[1,-0.50,true,null,"s"],"m":{}})");
  EXPECT_EQ(v->Get("z")->kind, RawValue::Kind::kNumber);
  EXPECT_EQ(v->Get("z")->text, "1e3");
  // A missing value and text after the first value both make the parse fail.
  EXPECT_FALSE(RawValueFromJSON("{\"a\": }"));
  EXPECT_FALSE(RawValueFromJSON("[1] 2"));
}

TEST(ValueTest, ArgumentValues) {
  Source source{"s", R"(
    input In { x: Int = 1, y: Int, z: [In] }
    type Query { f(a: Int, b: String = "dflt", c: [ID], d: Boolean, i: In): Int }
  )"};
  auto schema = LoadSchema(std::span(&source, 1)).value();
  auto doc =
      Document::Parse(schema,
                      "query($v: ID, $w: Boolean, $n: Int) { f(a: 12, c: [$v, 7, \"x\"], d: $w, "
                      "i: {y: 2, z: [{x: $n, y: 3}]}) }");
  ASSERT_TRUE(doc) << ErrorListText(doc.error());
  auto* f = static_cast<const Field*>((*doc)->GetOperation("")->selection_set[0]);
  Variables vars = *RawValueFromJSON(R"({"v": "id"})");
  // Given values come first and defaults after them: b follows i although the schema declares it
  // second, and x follows y and z.
  RawValue args = ArgumentValues(f->arguments, f->definition->arguments, vars);
  // $w is not given: d is left out; b gets its default, and so does x in the
  // input objects (in the inner one too, since $n is not given).
  EXPECT_EQ(args.ToJSON(), R"({"a":12,"c":["id",7,"x"],"i":{"y":2,"z":[{"y":3,"x":1}],"x":1},)"
                           R"("b":"dflt"})");
  EXPECT_EQ(args.Get("a")->kind, RawValue::Kind::kInt);
  // The 7 stands in a list of IDs but keeps the kind of its literal.
  EXPECT_EQ(args.Get("c")->list[1].kind, RawValue::Kind::kInt);

  // A single value where a list is expected is a list of one, as input
  // coercion has it; null stays null.
  auto single = Document::Parse(schema, "{ f(c: 7, i: {z: {y: 3}}) g: f(c: null) }");
  ASSERT_TRUE(single) << ErrorListText(single.error());
  auto* f1 = static_cast<const Field*>((*single)->GetOperation("")->selection_set[0]);
  auto* f2 = static_cast<const Field*>((*single)->GetOperation("")->selection_set[1]);
  // Both lists are wrapped: c: 7 becomes [7], and the single object for z becomes a list of one,
  // whose x gets its default 1.
  EXPECT_EQ(ArgumentValues(f1->arguments, f1->definition->arguments, {}).ToJSON(),
            R"({"c":[7],"i":{"z":[{"y":3,"x":1}],"x":1},"b":"dflt"})");
  // The null was given, so c stays in the result, unlike d above, which had no value and was left
  // out.
  EXPECT_EQ(ArgumentValues(f2->arguments, f2->definition->arguments, {}).ToJSON(),
            R"({"c":null,"b":"dflt"})");

  // An integer literal beyond 64 bits keeps its text, as a JSON number does.
  auto big = Document::Parse(schema, "{ f(c: [99999999999999999999999]) }");
  ASSERT_TRUE(big) << ErrorListText(big.error());
  auto* f3 = static_cast<const Field*>((*big)->GetOperation("")->selection_set[0]);
  RawValue c = *ArgumentValues(f3->arguments, f3->definition->arguments, {}).Get("c");
  // The kind is kNumber, not the kInt of the smaller literals above, so a reader of such a value
  // has to go to its text.
  EXPECT_EQ(c.list[0].kind, RawValue::Kind::kNumber);
  EXPECT_EQ(c.list[0].text, "99999999999999999999999");
}

}  // namespace
}  // namespace gqlserver
