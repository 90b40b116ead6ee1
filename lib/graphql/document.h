// A parsed and validated executable document: immutable, so one document can
// serve many requests at once (the query cache holds these).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "graphql/ast.h"
#include "graphql/error.h"
#include "graphql/parser.h"
#include "graphql/schema.h"

namespace gqlserver {

class Document {
 public:
  // Parses and validates `query`. A syntax error gives one error (rule
  // "syntax"); validation gives every error found.
  static std::expected<std::shared_ptr<const Document>, ErrorList> Parse(
      std::shared_ptr<const Schema> schema, std::string query, const ParseOptions& options = {});

  const QueryDocument& ast() const { return *ast_; }
  const Schema& schema() const { return *schema_; }
  const std::string& text() const { return ast_->source.body; }
  // The operation called `name`, or the only one when `name` is empty.
  const OperationDefinition* GetOperation(std::string_view name) const {
    return ast_->GetOperation(name);
  }
  // What the document holds of the heap: its text, its syntax tree's arena
  // (some ten times the text for a document of many small fields) and lists.
  size_t Bytes() const;

 private:
  Document() = default;
  std::shared_ptr<const Schema> schema_;  // kept alive: the AST points into it
  std::unique_ptr<QueryDocument> ast_;
};

}  // namespace gqlserver
