#include "internal/graphql/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/document.h"

namespace quorvel::graphql {
namespace {

using gqlserver::Definition;
using gqlserver::DefinitionKind;

class DevelopmentSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Init();
    ASSERT_TRUE(loaded) << loaded.error().text();
    schema_ = ParsedSchema().get();
  }
  const gqlserver::Schema* schema_ = nullptr;
};

TEST_F(DevelopmentSchemaTest, SourceIsTheOneEmbeddedDocument) {
  ASSERT_EQ(Sources().size(), 1u);
  EXPECT_EQ(Sources()[0].name, "../../shared/schema.gql");
  EXPECT_FALSE(Sources()[0].builtin);
  EXPECT_FALSE(Sources()[0].body.ends_with("\n"));
}

// A root type's fields stay in the order the document gives them, the fields
// of its extensions after its own (introspection lists them so). The
// executor's tables are generated from the schema, so nothing here restates
// its fields.
TEST_F(DevelopmentSchemaTest, RootFieldsKeepDocumentOrder) {
  for (const Definition* root : {schema_->query(), schema_->mutation(), schema_->subscription()}) {
    ASSERT_NE(root, nullptr);
    SCOPED_TRACE(std::string(root->name));
    ASSERT_GT(root->fields.size(), 1u);
    for (size_t i = 1; i < root->fields.size(); ++i) {
      const auto& a = root->fields[i - 1]->pos;
      const auto& b = root->fields[i]->pos;
      EXPECT_TRUE(a.line < b.line || (a.line == b.line && a.column < b.column))
          << root->fields[i - 1]->name << " before " << root->fields[i]->name;
    }
  }
}

TEST_F(DevelopmentSchemaTest, ImplementorsAndUnionMembers) {
  auto names = [](std::span<const Definition* const> defs) {
    std::vector<std::string> out;
    for (const Definition* d : defs) out.emplace_back(d->name);
    return out;
  };
  // An interface's possible types are the object types that declare it, in
  // the document's order.
  for (const Definition* def : schema_->Types()) {
    if (def->builtin || def->kind != DefinitionKind::kInterface) continue;
    std::vector<std::string> declaring;
    for (const Definition* type : schema_->Types()) {
      if (type->kind != DefinitionKind::kObject) continue;
      for (const Definition* i : schema_->GetImplements(type)) {
        if (i == def) declaring.emplace_back(type->name);
      }
    }
    EXPECT_FALSE(declaring.empty()) << def->name;
    EXPECT_EQ(names(schema_->GetPossibleTypes(def)), declaring) << def->name;
  }
  EXPECT_EQ(names(schema_->GetPossibleTypes(schema_->GetType("ToolSessionEvent"))),
            (std::vector<std::string>{"ToolSessionElementAdded", "ToolSessionElementRemoved",
                                      "ToolSessionElementUpdated", "ToolSessionActionTriggered"}));
  EXPECT_EQ(names(schema_->GetImplements(schema_->GetType("Container"))),
            (std::vector<std::string>{"Element", "ElementGraphParent"}));
  const auto* hash_type = schema_->GetType("ToolHashType");
  ASSERT_EQ(hash_type->enum_values.size(), 2u);
  EXPECT_EQ(hash_type->enum_values[0]->name, "public");
}

// The web page sends these four operations (with one shared fragment); the
// schema must accept all of them.
TEST_F(DevelopmentSchemaTest, AcceptsTheWebPageOperations) {
  std::ifstream in(std::string(std::getenv("QV_SOURCE_DIR")) +
                   "/tests/fixtures/graphql/webpage-operations.graphql");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = gqlserver::Document::Parse(ParsedSchema(), text.str());
  ASSERT_TRUE(doc) << gqlserver::ErrorListText(doc.error());
  EXPECT_EQ((*doc)->ast().operations.size(), 4u);
}

}  // namespace
}  // namespace quorvel::graphql
