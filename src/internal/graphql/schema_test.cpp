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

using ::graphql::Definition;
using ::graphql::DefinitionKind;

std::vector<std::string> FieldNames(const Definition* def) {
  std::vector<std::string> names;
  for (const auto* f : def->fields) names.emplace_back(f->name);
  return names;
}

class DevelopmentSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Init();
    ASSERT_TRUE(loaded) << loaded.error().text();
    schema_ = ParsedSchema().get();
  }
  const ::graphql::Schema* schema_ = nullptr;
};

TEST_F(DevelopmentSchemaTest, SourceIsTheOneEmbeddedDocument) {
  ASSERT_EQ(Sources().size(), 1u);
  EXPECT_EQ(Sources()[0].name, "../../shared/schema.gql");
  EXPECT_FALSE(Sources()[0].builtin);
  EXPECT_FALSE(Sources()[0].body.ends_with("\n"));
}

// The counts the executor mirrors one to one: 39 object types with 140
// fields (the complexity keys), 27 fields with arguments (the argument
// decoders), 53 fields on the 14 object types of the tool-session part.
TEST_F(DevelopmentSchemaTest, CountsMatchTheExecutor) {
  int objects = 0, fields = 0, with_args = 0;
  for (const Definition* def : schema_->Types()) {
    if (def->builtin || def->kind != DefinitionKind::kObject) continue;
    ++objects;
    fields += def->fields.size();
    for (const auto* f : def->fields) with_args += f->arguments.empty() ? 0 : 1;
  }
  EXPECT_EQ(objects, 39);
  EXPECT_EQ(fields, 140);
  EXPECT_EQ(with_args, 27);

  int session_fields = 0;
  for (const char* name :
       {"Button", "Container", "ElementGraphContext", "ElementList", "ElementSelect", "HTMLElement",
        "NumberField", "SliderElement", "TextField", "ToolSession", "ToolSessionActionTriggered",
        "ToolSessionElementAdded", "ToolSessionElementRemoved", "ToolSessionElementUpdated"}) {
    const Definition* def = schema_->GetType(name);
    ASSERT_NE(def, nullptr) << name;
    session_fields += def->fields.size();
  }
  EXPECT_EQ(session_fields, 53);

  int inputs = 0;
  for (const Definition* def : schema_->Types()) {
    inputs += def->kind == DefinitionKind::kInputObject ? 1 : 0;
  }
  EXPECT_EQ(inputs, 6);
}

TEST_F(DevelopmentSchemaTest, RootFieldsKeepDocumentOrder) {
  EXPECT_EQ(
      FieldNames(schema_->query()),
      (std::vector<std::string>{"me", "organization", "organizationInvitation", "publicTools",
                                "tool", "tools", "job", "jobsByTool", "jobs", "toolSession"}));
  EXPECT_EQ(FieldNames(schema_->mutation()),
            (std::vector<std::string>{
                "organizationCreate", "organizationRename", "organizationInvitationCreate",
                "organizationInvitationAccept", "toolCreate", "toolPublish", "toolUnpublish",
                "toolDelete", "organizationAppDeploy", "jobStart", "jobStop", "toolSessionCreate",
                "elementUpdate", "elementTrigger", "elementSelectionUpdate", "listElementAdd",
                "listElementRemove", "buildPush"}));
  EXPECT_EQ(FieldNames(schema_->subscription()),
            (std::vector<std::string>{"toolSessionEvent", "buildEvents", "deployEvents", "logs"}));
}

TEST_F(DevelopmentSchemaTest, ImplementorsAndUnionMembers) {
  auto names = [](std::span<const Definition* const> defs) {
    std::vector<std::string> out;
    for (const Definition* d : defs) out.emplace_back(d->name);
    return out;
  };
  EXPECT_EQ(names(schema_->GetPossibleTypes(schema_->GetType("Element"))),
            (std::vector<std::string>{"Container", "SliderElement", "HTMLElement", "Button",
                                      "TextField", "NumberField", "ElementList", "ElementSelect"}));
  EXPECT_EQ(names(schema_->GetPossibleTypes(schema_->GetType("ElementGraphParent"))),
            (std::vector<std::string>{"Container", "ElementList", "ElementSelect"}));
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
  auto doc = ::graphql::Document::Parse(ParsedSchema(), text.str());
  ASSERT_TRUE(doc) << ::graphql::ErrorListText(doc.error());
  EXPECT_EQ((*doc)->ast().operations.size(), 4u);
}

}  // namespace
}  // namespace quorvel::graphql
