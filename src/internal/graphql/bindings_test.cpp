// The executor's tables against the loaded schema: every field of every
// object type has exactly one binding of its type, with the arguments, in
// their order and kinds, and the directive the schema gives it; no binding
// stands without a field. A schema edit that forgets the executor fails here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeindex>

#include "internal/graphql/marshal.h"
#include "internal/graphql/root_fields.h"
#include "internal/graphql/schema.h"

namespace quorvel::graphql {
namespace {

namespace m = model;
using ::graphql::DefinitionKind;

// The binding's type as the schema spells it.
std::string Spelled(const TypeRef& t) {
  std::string named(t.name);
  if (!t.list) return named + (t.non_null ? "!" : "");
  return "[" + named + (t.elem_non_null ? "!" : "") + "]" + (t.non_null ? "!" : "");
}

// What an argument of a schema type is decoded into.
std::type_index DecodedAs(const ::graphql::Type& t) {
  static const std::map<std::string, std::type_index> kTypes = {
      {"ID!", typeid(std::string)},
      {"String!", typeid(std::string)},
      {"ID", typeid(std::optional<std::string>)},
      {"String", typeid(std::optional<std::string>)},
      {"Upload!", typeid(m::Upload)},
      {"ToolHashType!", typeid(m::ToolHashType)},
      {"ElementInput!", typeid(m::ElementInput)},
      {"ElementSelectInput!", typeid(m::ElementSelectInput)},
      {"ListElementInput", typeid(std::shared_ptr<m::ListElementInput>)},
      {"NewOrganization!", typeid(m::NewOrganization)},
      {"NewTool!", typeid(m::NewTool)},
      {"OrganizationInvitationInput", typeid(std::shared_ptr<m::OrganizationInvitationInput>)},
  };
  auto it = kTypes.find(t.String());
  return it == kTypes.end() ? std::type_index(typeid(void)) : it->second;
}

class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Init();
    ASSERT_TRUE(loaded) << loaded.error().text();
    schema_ = ParsedSchema().get();
  }
  bool IsRoot(const ::graphql::Definition* def) const {
    return def == schema_->query() || def == schema_->mutation() || def == schema_->subscription();
  }
  const ::graphql::Schema* schema_ = nullptr;
};

TEST_F(BindingsTest, EveryFieldOfEveryObjectTypeHasItsMember) {
  std::set<std::string_view> bound_types;
  for (const ::graphql::Definition* def : schema_->Types()) {
    if (def->builtin || def->kind != DefinitionKind::kObject || IsRoot(def)) continue;
    SCOPED_TRACE(std::string(def->name));
    const ObjectType* type = FindObjectType(def->name);
    ASSERT_NE(type, nullptr) << "no binding of the type";
    EXPECT_EQ(KindOf(def->name), TypeKind::kObject);
    bound_types.insert(type->name);
    ASSERT_EQ(type->fields.size(), def->fields.size()) << "a field without binding, or the reverse";
    for (size_t i = 0; i < def->fields.size(); ++i) {
      EXPECT_EQ(type->fields[i].name, def->fields[i]->name) << "fields out of schema order";
      EXPECT_EQ(Spelled(type->fields[i].type), def->fields[i]->type->String())
          << def->fields[i]->name;
    }
    std::set<std::string_view> want{def->name},
        got(type->implementors.begin(), type->implementors.end());
    for (const auto* d : schema_->GetImplements(def)) want.insert(d->name);
    EXPECT_EQ(got, want) << "implementors";
  }
  // No record binding without an object type of the schema.
#define QV_CHECK(R) EXPECT_TRUE(bound_types.count(Obj<m::R>::type().name)) << #R;
  QV_RECORDS(QV_CHECK)
#undef QV_CHECK
}

TEST_F(BindingsTest, EveryRootFieldHasItsResolverArgumentsAndDirective) {
  size_t schema_fields = 0;
  for (const ::graphql::Definition* root :
       {schema_->query(), schema_->mutation(), schema_->subscription()}) {
    ASSERT_NE(root, nullptr);
    for (const ::graphql::FieldDefinition* f : root->fields) {
      ++schema_fields;
      SCOPED_TRACE(std::string(root->name) + "." + std::string(f->name));
      const RootField* rf = FindRootField(root->name, f->name);
      ASSERT_NE(rf, nullptr) << "no binding of the field";
      EXPECT_EQ(Spelled(rf->type), f->type->String());
      ASSERT_EQ(rf->args.size(), f->arguments.size());
      for (size_t i = 0; i < rf->args.size(); ++i) {
        EXPECT_EQ(rf->args[i].name, f->arguments[i]->name) << "arguments out of schema order";
        EXPECT_EQ(std::type_index(rf->args[i].zero().type()), DecodedAs(*f->arguments[i]->type))
            << f->arguments[i]->name;
      }
      SchemaDirective directive = SchemaDirective::kNone;
      std::string literal;
      for (const ::graphql::Directive& d : f->directives) {
        if (d.name == "hasRole") {
          directive = SchemaDirective::kHasRole;
          literal = d.GetArgument("role")->value->raw;
        } else if (d.name == "trackOperation") {
          directive = SchemaDirective::kTrackOperation;
          literal = d.GetArgument("eventName")->value->raw;
        } else if (d.name == "canAccessInvitation") {
          directive = SchemaDirective::kCanAccessInvitation;
        }
      }
      EXPECT_EQ(rf->directive, directive);
      EXPECT_EQ(rf->literal, literal);
    }
  }
  EXPECT_EQ(AllRootFields().size(), schema_fields) << "a binding without a field";
}

TEST_F(BindingsTest, AbstractTypesAreKnownByKind) {
  for (const ::graphql::Definition* def : schema_->Types()) {
    if (def->builtin) continue;
    SCOPED_TRACE(std::string(def->name));
    switch (def->kind) {
      case DefinitionKind::kInterface:
        EXPECT_EQ(KindOf(def->name), TypeKind::kInterface);
        break;
      case DefinitionKind::kUnion:
        EXPECT_EQ(KindOf(def->name), TypeKind::kUnion);
        break;
      case DefinitionKind::kEnum:
        EXPECT_EQ(KindOf(def->name), TypeKind::kEnum);
        break;
      case DefinitionKind::kScalar:
        EXPECT_EQ(KindOf(def->name), TypeKind::kScalar);
        break;
      default:
        break;
    }
  }
}

}  // namespace
}  // namespace quorvel::graphql
