// Parsing of executable documents and of schema documents.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "graphql/ast.h"
#include "graphql/error.h"

namespace gqlserver {

// Limits against hostile input: no document can nest deeper than max_depth
// (selection sets, list and object values, list types) or hold more than
// max_tokens tokens.
struct ParseOptions {
  int max_depth = 128;
  // Requests are far smaller; validation of some documents grows with the
  // square of their size.
  size_t max_tokens = 15000;
};

template <typename T>
using ParseResult = std::expected<T, GraphQLError>;

// Parses an executable document. Definitions of the schema language are
// parsed too and listed in type_system_definitions, for validation to refuse.
ParseResult<std::unique_ptr<QueryDocument>> ParseQuery(Source source,
                                                       const ParseOptions& options = {});

// Parses the sources in order into one schema document.
ParseResult<std::unique_ptr<SchemaDocument>> ParseSchemas(std::span<const Source> sources,
                                                          const ParseOptions& options = {});
// The same, taking the sources over instead of copying them.
ParseResult<std::unique_ptr<SchemaDocument>> ParseSchemas(std::vector<Source> sources,
                                                          const ParseOptions& options = {});
// The same, sharing the sources: one with an empty owner is borrowed, read
// where it is, and must outlive the document.
ParseResult<std::unique_ptr<SchemaDocument>> ParseSchemas(
    std::vector<std::shared_ptr<const Source>> sources, const ParseOptions& options = {});

// Parses one value (constant unless allow_variables) into `arena`.
ParseResult<Value*> ParseValue(const Source* source, Arena* arena, bool allow_variables = false);

}  // namespace gqlserver
