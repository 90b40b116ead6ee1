/*
 * Checks the generator by the text it writes. Most tests append a few definitions to the
 * development schema through GenerateWith, then search the resulting files for exact fragments or
 * compare the error. The mapping test calls ParseMapping directly. The last test compares whole
 * files with stored ones and the list of paths with the build's own list. Fragments include line
 * breaks and indentation, so a change in the layout of the output fails here too.
 */
#include "internal/graphql/gen/generator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/files.h"

namespace quorvel::graphql::gen {
namespace {

// Paths are relative to QV_SOURCE_DIR, or to the working directory when it is unset. A file that
// cannot be read gives empty text, so the failure shows up in the checks that follow.
std::string ReadSource(const std::string& rel) {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  return files::ReadFile(std::string(dir != nullptr ? dir : ".") + "/" + rel).value_or("");
}

// The generated files of the development schema with `extra` appended.
std::map<std::string, std::string> GenerateWith(const std::string& extra,
                                                std::string* error = nullptr) {
  // The extra text joins the same source as the schema, so its "extend type" blocks have types to
  // extend.
  gqlserver::Source source{"schema.graphqls",
                           ReadSource("src/internal/graphql/schema.graphqls") + extra, false};
  auto schema = gqlserver::LoadSchema(std::span(&source, 1));
  // An EXPECT with an early return, because the ASSERT macros work only in functions that return
  // void.
  EXPECT_TRUE(schema.has_value());
  if (!schema) return {};
  auto mapping = ParseMapping(ReadSource("src/internal/graphql/schema.map"));
  EXPECT_TRUE(mapping.has_value());
  auto files = Generate(**schema, *mapping);
  // A refused schema is no test failure here: the caller gets an empty map, and the message if it
  // passed `error`.
  if (!files) {
    if (error != nullptr) *error = files.error().text();
    return {};
  }
  std::map<std::string, std::string> out;
  // Keyed by path, so a test that indexes a path the generator did not write gets an empty string,
  // and its search fails.
  for (auto& f : *files) out[f.path] = std::move(f.text);
  return out;
}

// A new mutation with a new input and a new object type is an edit of the
// schema only: the generator writes the records, the interface method every
// resolver root must now carry out, and its stub.
TEST(GeneratorTest, NewMutationNeedsOnlyItsResolver) {
  auto files = GenerateWith(R"(
input NewWidget {
  name: String!
  sizeCm: Float
  ownerId: ID
}
type Widget {
  id: ID!
  htmlUrl: String
  tags: [String!]!
  owner: User
}
extend type Mutation {
  widgetCreate(input: NewWidget!, note: String): Widget!
}
)");
  // These references stay valid while further files are looked up, since inserting into a std::map
  // does not move its elements.
  const std::string& models = files["internal/graphql/model/models.h"];
  const std::string& resolvers = files["internal/graphql/resolvers.h"];
  const std::string& stubs = files["internal/graphql/stub_resolvers.h"];
  // The nullable sizeCm and ownerId become optionals, the non-null list of non-null strings a
  // plain vector, and the nullable owner a shared_ptr, since it is a record. The capitals in
  // OwnerID and HTMLURL come from the mapping's initialisms.
  for (std::string_view want : {
           "struct NewWidget {\n  std::string Name;\n  std::optional<double> SizeCm;\n"
           "  std::optional<std::string> OwnerID;\n};",
           "struct Widget {\n  std::string ID;\n  std::optional<std::string> HTMLURL;\n"
           "  std::vector<std::string> Tags;\n  std::shared_ptr<model::User> Owner;\n};",
       }) {
    EXPECT_NE(models.find(want), std::string::npos) << want << "\nin\n" << models;
  }
  // The required input is passed as the record itself, while the nullable note is an optional.
  EXPECT_NE(resolvers.find(
                "  virtual Result<Ref<model::Widget>> WidgetCreate(const gqlserver::Context& ctx, "
                "const model::NewWidget& input, const std::optional<std::string>& "
                "note) = 0;"),
            std::string::npos)
      << resolvers;
  // The program's resolvers must carry it out: the stubs are the tests' alone.
  EXPECT_EQ(resolvers.find("Stub"), std::string::npos);
  const std::string& decoders = files["internal/graphql/decoders.cpp"];
  // The readers must match the members above: a plain reader for name, and one wrapped in
  // UnmarshalOptional for each of the two nullable fields.
  for (std::string_view want : {
           "Key<R, &R::Name, gqlserver::UnmarshalString>(\"name\"),\n"
           "      Key<R, &R::SizeCm, "
           "gqlserver::UnmarshalOptional<gqlserver::UnmarshalFloat>>(\"sizeCm\"),\n"
           "      Key<R, &R::OwnerID, "
           "gqlserver::UnmarshalOptional<gqlserver::UnmarshalID>>(\"ownerId\"),\n  });",
           "gqlserver::ArgDef NewWidgetArg(std::string_view name) { return Arg<model::NewWidget, "
           "UnmarshalInputNewWidget>(name); }",
       }) {
    EXPECT_NE(decoders.find(want), std::string::npos) << want << "\nin\n" << decoders;
  }
  const std::string& tables = files["internal/graphql/tables.cpp"];
  // The C++ method is WidgetCreate, but the quoted name must stay as the schema spells it.
  EXPECT_NE(tables.find("      Resolves<&ResolverRoot::Mutation, &MutationResolver::WidgetCreate>("
                        "\"Mutation.widgetCreate\"),"),
            std::string::npos);
  EXPECT_NE(tables.find("      Member<m::Widget, &m::Widget::HTMLURL>(\"Widget.htmlUrl\"),"),
            std::string::npos);
  // The stub's parameters have no names, and its message carries both the C++ and the schema name
  // of the field.
  EXPECT_NE(stubs.find("  Result<Ref<model::Widget>> WidgetCreate(const gqlserver::Context&, const "
                       "model::NewWidget&, const std::optional<std::string>&) override {\n"
                       "    NotImplemented(\"WidgetCreate\", \"widgetCreate\");"),
            std::string::npos)
      << stubs;
}

TEST(GeneratorTest, SubscriptionsAndNullableInputs) {
  // A scalar of the program's own that the mapping does not name.
  std::string error;
  auto files = GenerateWith("scalar Color\ninput Filter { level: Color }\n", &error);
  // One failing emitter leaves no files, not a partial set.
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(error, "the mapping has no C++ type for scalar Color");

  // Both uses of ids are nullable lists of non-null IDs, so they become an optional vector of
  // plain strings. The member is Ids, not IDs, because the whole word "ids" is looked up and is
  // not the initialism "id".
  files = GenerateWith(R"(
input Filter { level: Int, ids: [ID!] }
extend type Subscription { widgetEvents(filter: Filter, ids: [ID!]): [LogMessage] }
)");
  EXPECT_NE(files["internal/graphql/model/models.h"].find(
                "struct Filter {\n  std::optional<int32_t> Level;\n"
                "  std::optional<std::vector<std::string>> Ids;\n};"),
            std::string::npos)
      << files["internal/graphql/model/models.h"];
  // Only a subscription's result is wrapped in a Stream. The nullable list is an optional, but its
  // nullable elements stay a bare Ref, as records are spelt the same whether nullable or not. The
  // nullable input object is a Ref as well, not an optional.
  EXPECT_NE(
      files["internal/graphql/resolvers.h"].find(
          "virtual Result<gqlserver::Stream<std::optional<std::vector<Ref<model::LogMessage>>>>> "
          "WidgetEvents(const gqlserver::Context& ctx, const Ref<model::Filter>& filter, const "
          "std::optional<std::vector<std::string>>& ids) = 0;"),
      std::string::npos)
      << files["internal/graphql/resolvers.h"];
  // The arguments are decoded by OptionalFilterArg and OptionalListOfIDArg.
  const std::string& decoders = files["internal/graphql/decoders.cpp"];
  // The table is keyed by the type as the schema spells it, "[ID!]", while the function name
  // spells the same type in words.
  for (std::string_view want : {
           "      {\"Filter\", &OptionalFilterArg},\n      {\"[ID!]\", &OptionalListOfIDArg},",
           "gqlserver::ArgDef OptionalListOfIDArg(std::string_view name) { return "
           "Arg<std::optional<std::vector<std::string>>, "
           "gqlserver::UnmarshalOptional<gqlserver::UnmarshalList<gqlserver::UnmarshalID>>>(name); "
           "}",
       }) {
    EXPECT_NE(decoders.find(want), std::string::npos) << want << "\nin\n" << decoders;
  }

  // An input held by value is declared before the input that holds it.
  files = GenerateWith(R"(
input Outer { inner: Inner!, maybe: Inner }
input Inner { level: String }
extend type Query { nested(outer: Outer!): String }
)");
  // The schema declares Outer first, so its order alone would put the records the wrong way round:
  // a by-value member needs a complete type.
  const std::string& models = files["internal/graphql/model/models.h"];
  ASSERT_NE(
      models.find("struct Outer {\n  model::Inner Inner;\n  std::shared_ptr<model::Inner> Maybe;"),
      std::string::npos)
      << models;
  // A missing Inner fails this as well, since npos is larger than any position found.
  EXPECT_LT(models.find("struct Inner {"), models.find("struct Outer {"));
  // One input type has two readers: the non-null field reads the record itself, the nullable one
  // goes through OptionalRecord.
  EXPECT_NE(
      files["internal/graphql/decoders.cpp"].find(
          "Key<R, &R::Inner, UnmarshalInputInner>(\"inner\"),\n"
          "      Key<R, &R::Maybe, OptionalRecord<model::Inner, UnmarshalInputInner>>(\"maybe\"),"),
      std::string::npos)
      << files["internal/graphql/decoders.cpp"];
}

// A new schema directive gets its value, its dispatch and its function in
// DirectiveRoot; only the function is then written by hand.
TEST(GeneratorTest, NewDirective) {
  // The directive is both declared and used, and its argument is a non-null string, so it is read
  // by UnmarshalString with no optional around it.
  auto files = GenerateWith(R"(
directive @rateLimit(perMinute: String!) on FIELD_DEFINITION
extend type Query { quota: String! @rateLimit(perMinute: "10") }
)");
  EXPECT_NE(files["internal/graphql/directives.h"].find("  kRateLimit,\n"), std::string::npos);
  const std::string& dispatch = files["internal/graphql/directives.cpp"];
  // The first fragment picks the directive's argument out by name. The second decodes that
  // literal, reports a function that was not set as an error, and otherwise calls it with the
  // decoded value.
  for (std::string_view want : {
           "if (d.name == \"rateLimit\") {\n      const gqlserver::Argument* a = "
           "d.GetArgument(\"perMinute\");",
           "    case SchemaDirective::kRateLimit: {\n"
           "      auto arg = gqlserver::UnmarshalString(ctx, "
           "model::Value::String(std::string(literal)));\n"
           "      if (!arg) return base::Fail(arg.error().message);\n"
           "      if (!dr.RateLimit) return base::Fail(\"directive rateLimit is not "
           "implemented\");\n"
           "      return dr.RateLimit(ctx, std::any(), next, *arg);",
       }) {
    EXPECT_NE(dispatch.find(want), std::string::npos) << want << "\nin\n" << dispatch;
  }
  EXPECT_NE(
      files["internal/graphql/resolvers.h"].find(
          "const gqlserver::ResolveStep& next, const std::string& perMinute)>\n      RateLimit;"),
      std::string::npos);

  // The declaration alone is enough to be refused; no field uses @two.
  std::string error;
  GenerateWith("directive @two(a: String, b: String) on FIELD_DEFINITION\n", &error);
  EXPECT_EQ(error, "directive @two has more than one argument");
}

// An enum is an enum class whose enumerators keep the schema's order, so the
// name table indexes by value; two values of one C++ name are refused.
TEST(GeneratorTest, EnumsAreEnumClasses) {
  // The three values cover the spellings EnumeratorName treats differently: words in capitals, a
  // word in lower case and a word in mixed case.
  auto files = GenerateWith(R"(
enum Phase { IN_PROGRESS done reOpened }
type Step { phase: Phase! phases: [Phase!] }
extend type Query { step: Step }
)");
  const std::string& models = files["internal/graphql/model/models.h"];
  // The non-null member starts as the first enumerator, while the nullable list needs no initial
  // value because an optional starts empty.
  for (std::string_view want : {
           "enum class Phase { kInProgress, kDone, kReOpened };\n"
           "inline constexpr std::string_view kPhaseNames[] = {\"IN_PROGRESS\", \"done\", "
           "\"reOpened\"};\n",
           "  model::Phase Phase = model::Phase::kInProgress;\n",
           "  std::optional<std::vector<model::Phase>> Phases;\n",
       }) {
    EXPECT_NE(models.find(want), std::string::npos) << want << "\nin\n" << models;
  }
  std::string error;
  // A_B gives kAB, since each one-letter word keeps its capital. AB is one word in capitals and
  // gives kAb, and ab_ gives kAb too, so the clash is between the last two only.
  GenerateWith("enum Twice { A_B AB ab_ }\n", &error);
  EXPECT_EQ(error, "enum Twice: values AB and ab_ are both kAb in C++");
}

TEST(GeneratorTest, Mapping) {
  // Covers a comment on its own line, one after a value, and an empty line. Id and URL must come
  // back in lower case.
  auto m = ParseMapping(
      "# comment\nscalar Time model::Time  # trailing\ninitialisms Id URL\n"
      "rename a B\n\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->scalars.at("Time"), "model::Time");
  EXPECT_EQ(m->initialisms, (std::set<std::string, std::less<>>{"id", "url"}));
  EXPECT_EQ(m->renames.at("a"), "B");
  // In turn: too few words for scalar, for rename and for initialisms, an unknown keyword, a
  // shared field without a dot, and one word too many.
  for (std::string_view bad :
       {"scalar ID", "rename a", "initialisms", "type X Y", "shared Room", "shared a.b c"}) {
    auto r = ParseMapping(std::string("\n") + std::string(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "line 2: cannot read " + std::string(bad));
  }
  // The standard scalars are the library's.
  EXPECT_EQ(ParseMapping("scalar Int long").error().text(),
            "line 1: Int is a standard scalar, which the GraphQL library holds as int32_t");
}

// The whole output on a small schema (testdata/golden), file by file. After a
// deliberate change of the generator, QV_UPDATE_GOLDEN=1 writes the new
// output over the kept one, to be read and committed.
TEST(GeneratorTest, WholeOutputOfASmallSchema) {
  const std::string dir = "src/internal/graphql/gen/testdata/golden/";
  gqlserver::Source source{"schema.graphqls", ReadSource(dir + "schema.graphqls"), false};
  auto schema = gqlserver::LoadSchema(std::span(&source, 1));
  ASSERT_TRUE(schema.has_value()) << schema.error().Text();
  auto mapping = ParseMapping(ReadSource(dir + "schema.map"));
  ASSERT_TRUE(mapping.has_value());
  auto files = Generate(**schema, *mapping);
  ASSERT_TRUE(files.has_value()) << files.error().text();
  // Any value turns the update on, even an empty one, since only the variable's presence is
  // tested.
  const bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
  std::set<std::string> kept;
  const char* root = std::getenv("QV_SOURCE_DIR");
  const std::filesystem::path out =
      std::filesystem::path(root != nullptr ? root : ".") / dir / "out";
  for (const File& f : *files) {
    // Only the file name is kept, so outputs of different folders share one golden folder and need
    // distinct names.
    const std::string name = std::filesystem::path(f.path).filename().string() + ".golden";
    kept.insert(name);
    if (update) {
      // Binary mode keeps the line ends exactly as generated. An update run writes the file and
      // skips the comparison.
      std::ofstream(out / name, std::ios::binary | std::ios::trunc) << f.text;
      continue;
    }
    EXPECT_EQ(f.text, ReadSource(dir + "out/" + name)) << f.path;
  }
  // Every file written is one CMake knows (gen/outputs.h), in its order.
  std::string paths;
  // Joined with commas, the form in which the build passes QV_GRAPHQL_OUTPUTS, so a path added,
  // dropped or moved on one side only fails.
  for (const File& f : *files) paths += (paths.empty() ? "" : ",") + f.path;
  EXPECT_EQ(paths, QV_GRAPHQL_OUTPUTS);
  std::string listed;
  // Outputs is checked separately from the files Generate returned, although both read kOutputs.
  for (std::string_view p : Outputs()) listed += (listed.empty() ? "" : ",") + std::string(p);
  EXPECT_EQ(listed, QV_GRAPHQL_OUTPUTS);
  // Every kept file is one that the generator writes.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    // An update run deletes nothing, so the golden file of a dropped output fails here until it is
    // removed by hand.
    EXPECT_TRUE(kept.contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
}  // namespace quorvel::graphql::gen
