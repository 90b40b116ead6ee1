// The executor's bindings against the loaded schema: every field of every
// object type has exactly one binding of its kind, every root field its
// resolver operation with the arguments, in their order and kinds, and the
// directive the schema gives it; no binding stands without a field. A schema
// edit that forgets the executor fails here.
#include "internal/graphql/bindings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeindex>

#include "internal/graphql/schema.h"

namespace quorvel::graphql {
namespace {

namespace m = model;
using gqlserver::DefinitionKind;

// The binding's type as the schema spells it.
std::string Spelled(const gqlserver::TypeRef& t) {
  std::string named(t.name);
  if (!t.list) return named + (t.non_null ? "!" : "");
  // A non-null list of non-null ToolSession becomes [ToolSession!]!, where the inner mark belongs
  // to the element and the outer one to the list.
  return "[" + named + (t.elem_non_null ? "!" : "") + "]" + (t.non_null ? "!" : "");
}

// What an argument of a text type is decoded into: text, optional when the
// argument may be null. Other types are the program's records and enums.
std::optional<std::type_index> TextDecodedAs(const gqlserver::Type& t) {
  // Lists and all other names give no answer, and the caller then skips its text check.
  if (t.IsList() || (t.name != "ID" && t.name != "String")) return std::nullopt;
  return t.non_null ? typeid(std::string) : typeid(std::optional<std::string>);
}

// Loads and binds the schema before each test. A failed ASSERT in SetUp keeps the test body from
// running, so the tests use both pointers without checking them.
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Init();
    ASSERT_TRUE(loaded) << loaded.error().text();
    schema_ = ParsedSchema().get();
    auto bound = Bind(ParsedSchema());
    ASSERT_TRUE(bound) << bound.error().text();
    bindings_ = *bound;
  }
  // Compares addresses, not names, so the definition must come from this same schema.
  bool IsRoot(const gqlserver::Definition* def) const {
    return def == schema_->query() || def == schema_->mutation() || def == schema_->subscription();
  }
  // Does not own the schema, which has to stay alive through the shared pointer that ParsedSchema
  // gives out.
  const gqlserver::Schema* schema_ = nullptr;
  std::shared_ptr<const gqlserver::Bindings> bindings_;
};

TEST_F(BindingsTest, EveryFieldOfEveryObjectTypeHasItsMember) {
  size_t types = 0;
  for (const gqlserver::Definition* def : schema_->Types()) {
    // Root types are left out because their fields bind to resolvers, not to members of a record;
    // the next test covers them.
    if (def->builtin || def->kind != DefinitionKind::kObject || IsRoot(def)) continue;
    ++types;
    SCOPED_TRACE(std::string(def->name));
    const gqlserver::ObjectType* type = bindings_->Object(def->name);
    // Must be an ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(type, nullptr) << "no binding of the type";
    ASSERT_NE(type->record, nullptr);
    // Looking the record up again must lead back to the same object, which fails if two schema
    // types share one record.
    EXPECT_EQ(bindings_->ObjectOf(*type->record), type) << "one record, one type";
    ASSERT_EQ(type->fields.size(), def->fields.size()) << "a field without binding";
    // The sizes are equal by the assertion above, so one index can walk both lists and check the
    // order as well as the names.
    for (size_t i = 0; i < def->fields.size(); ++i) {
      EXPECT_EQ(type->fields[i].name, def->fields[i]->name) << "fields out of schema order";
      EXPECT_EQ(Spelled(type->fields[i].type), def->fields[i]->type->String())
          << def->fields[i]->name;
      EXPECT_EQ(type->fields[i].member.key,
                std::string(def->name) + "." + std::string(def->fields[i]->name));
    }
    // A type counts among its own implementors, so its name is put in first. Both sides are sets,
    // so their order does not matter.
    std::set<std::string_view> want{def->name},
        got(type->implementors.begin(), type->implementors.end());
    for (const auto* d : schema_->GetImplements(def)) want.insert(d->name);
    EXPECT_EQ(got, want) << "implementors";
  }
  // Each schema type was found above, so equal counts mean that no bound object lacks a type in
  // the schema.
  EXPECT_EQ(bindings_->Objects().size(), types);
  // The records a value of an interface or union can hold, in the schema's
  // terms: each possible type once, nothing else.
  for (const gqlserver::Definition* def : schema_->Types()) {
    if (def->builtin ||
        (def->kind != DefinitionKind::kInterface && def->kind != DefinitionKind::kUnion)) {
      continue;
    }
    const gqlserver::AbstractType* abstract = bindings_->Abstract(def->name);
    ASSERT_NE(abstract, nullptr) << def->name;
    std::vector<std::string_view> members, possible;
    for (const gqlserver::ObjectType* o : abstract->members) members.push_back(o->name);
    for (const gqlserver::Definition* d : schema_->GetPossibleTypes(def))
      possible.push_back(d->name);
    // These are vectors, not sets, so a repeated member or a different order fails too.
    EXPECT_EQ(members, possible) << def->name;
  }
  EXPECT_EQ(bindings_->ObjectOf(typeid(m::Button))->name, "Button");
  // The record's C++ name and the schema's name may differ, here in the case of the first letter.
  EXPECT_EQ(bindings_->ObjectOf(typeid(m::BuildConfiguration))->name, "buildConfiguration");
}

TEST_F(BindingsTest, EveryRootFieldHasItsResolverArgumentsAndDirective) {
  size_t schema_fields = 0;
  for (const gqlserver::Definition* root :
       {schema_->query(), schema_->mutation(), schema_->subscription()}) {
    ASSERT_NE(root, nullptr);
    for (const gqlserver::FieldDefinition* f : root->fields) {
      ++schema_fields;
      SCOPED_TRACE(std::string(root->name) + "." + std::string(f->name));
      const gqlserver::RootField* rf = bindings_->Root(root->name, f->name);
      ASSERT_NE(rf, nullptr) << "no binding of the field";
      ASSERT_NE(rf->binding, nullptr);
      EXPECT_EQ(Spelled(rf->type), f->type->String());
      ASSERT_EQ(rf->args.size(), f->arguments.size());
      ASSERT_EQ(rf->binding->params.size(), f->arguments.size());
      for (size_t i = 0; i < rf->args.size(); ++i) {
        EXPECT_EQ(rf->args[i].name, f->arguments[i]->name) << "arguments out of schema order";
        // The decoder gives what the resolver takes.
        const std::type_index decoded = rf->args[i].zero().type();
        // Only the types are compared: the decoder's zero value serves to show what type it
        // produces.
        EXPECT_EQ(decoded, std::type_index(*rf->binding->params[i])) << f->arguments[i]->name;
        // This expectation comes from the schema alone, so a decoder and a resolver that agree on
        // the wrong text type still fail. For example, String! must give std::string and String
        // must give std::optional<std::string>.
        if (auto text = TextDecodedAs(*f->arguments[i]->type)) {
          EXPECT_EQ(decoded, *text) << f->arguments[i]->name;
        }
      }
      // Fields of the subscription root must be bound as streams, and fields of the other two
      // roots must not.
      EXPECT_EQ(rf->binding->stream, root == schema_->subscription());
    }
  }
  // The loop has found a binding for each schema field, so equal counts rule out extra ones, both
  // among the bound roots and in the program's own table.
  EXPECT_EQ(bindings_->Roots().size(), schema_fields);
  EXPECT_EQ(RootBindings().size(), schema_fields) << "a binding without a field";

  // The directives and their literals, as the schema applies them.
  auto directive = [&](std::string_view object, std::string_view name) {
    const gqlserver::RootField* rf = bindings_->Root(object, name);
    return std::make_pair(static_cast<SchemaDirective>(rf->directive), std::string(rf->literal));
  };
  using D = SchemaDirective;
  // The samples cover a role check with two different literals, operation tracking, a directive
  // without a literal, and a field with no directive at all.
  EXPECT_EQ(directive("Query", "me"), std::make_pair(D::kHasRole, std::string("AUTHENTICATED")));
  EXPECT_EQ(directive("Mutation", "organizationRename"),
            std::make_pair(D::kHasRole, std::string("ADMIN")));
  EXPECT_EQ(directive("Mutation", "jobStart"),
            std::make_pair(D::kTrackOperation, std::string("App Use/Requested from Proxy")));
  EXPECT_EQ(directive("Query", "organizationInvitation"),
            std::make_pair(D::kCanAccessInvitation, std::string()));
  EXPECT_EQ(directive("Query", "toolSession"), std::make_pair(D::kNone, std::string()));
}

TEST_F(BindingsTest, AbstractTypesAreKnownByKind) {
  for (const gqlserver::Definition* def : schema_->Types()) {
    if (def->builtin) continue;
    SCOPED_TRACE(std::string(def->name));
    switch (def->kind) {
      case DefinitionKind::kInterface:
        EXPECT_EQ(bindings_->KindOf(def->name), gqlserver::TypeKind::kInterface);
        EXPECT_NE(bindings_->Abstract(def->name), nullptr);
        break;
      case DefinitionKind::kUnion:
        EXPECT_EQ(bindings_->KindOf(def->name), gqlserver::TypeKind::kUnion);
        EXPECT_NE(bindings_->Abstract(def->name), nullptr);
        break;
      case DefinitionKind::kEnum:
        EXPECT_EQ(bindings_->KindOf(def->name), gqlserver::TypeKind::kEnum);
        break;
      case DefinitionKind::kScalar:
        EXPECT_EQ(bindings_->KindOf(def->name), gqlserver::TypeKind::kScalar);
        break;
      // Object types are covered by the first test, and the remaining kinds are not checked here.
      default:
        break;
    }
  }
}

// A schema edit that the bindings do not follow fails the binding, saying
// which field or binding is at fault.
TEST_F(BindingsTest, SchemaEditsWithoutTheirBindingsFail) {
  const std::string text = Sources()[0].body;
  struct Case {
    std::string from, to;  // the edit of the schema text
    // Part of the expected message, not the whole, as one failed binding can name several faults.
    std::string fault;
  };
  // One edit can break both directions. Renaming logs to log leaves the binding of logs without a
  // field and the field log without a binding, so that edit is listed twice, once for each fault.
  const Case cases[] = {
      {"type StopJobPayload {\n  message: String!\n}",
       "type StopJobPayload {\n  message: String!\n  reason: String\n}",
       "no binding of StopJobPayload.reason"},
      {"  minValue: Float!\n", "", "binding SliderElement.minValue has no field"},
      {"  minValue: Float!\n", "  minValue: String!\n",
       "SliderElement.minValue is String!, its member holds non-null Float"},
      {"  logs(appId: ID!)", "  log(appId: ID!)", "binding Subscription.logs has no field"},
      {"  logs(appId: ID!)", "  log(appId: ID!)", "no binding of Subscription.log"},
      {"toolSession(id: ID!): ToolSession!", "toolSession(id: ID!, at: String): ToolSession!",
       "Query.toolSession has 2 arguments, its resolver takes 1"},
      {"toolSession(id: ID!): ToolSession!", "toolSession(id: ID): ToolSession!",
       "Query.toolSession(id) decodes to std::optional"},
      {"toolSession(id: ID!): ToolSession!", "toolSession(id: ID!): [ToolSession!]!",
       "Query.toolSession is [ToolSession!]!, its resolver gives the object type of record"},
      {"toolSession(id: ID!): ToolSession!",
       "toolSession(id: ID!): ToolSession!\n  toolSessions: [ToolSession!]!",
       "no binding of Query.toolSessions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case starts from a fresh copy, so the edits do not add up.
    std::string edited = text;
    size_t at = edited.find(c.from);
    // Stops the test when the text to edit no longer stands in the schema; replace would throw on
    // npos. A change to the wording or spacing of these schema lines therefore has to be followed
    // in the cases above.
    ASSERT_NE(at, std::string::npos);
    // Only the first occurrence is changed.
    edited.replace(at, c.from.size(), c.to);
    // The edited text is loaded as the only source, so it has to be a complete schema by itself.
    gqlserver::Source source{"schema", edited, false};
    auto schema = gqlserver::LoadSchema({&source, 1});
    // The edited schema must still load, so that the failure expected below comes from the binding
    // and not from the loader.
    ASSERT_TRUE(schema) << schema.error().Text();
    auto bound = Bind(*schema);
    ASSERT_FALSE(bound);
    EXPECT_NE(bound.error().text().find(c.fault), std::string::npos) << bound.error().text();
  }
}

}  // namespace
}  // namespace quorvel::graphql
