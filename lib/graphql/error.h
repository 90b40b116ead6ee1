// Errors in the GraphQL sense: a message with source locations, a response
// path and, for validation, the rule that found it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphql/ast.h"

namespace gqlserver {

struct Location {
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const Location&) const = default;
};

// One step of a response path: a response key, or a list index.
struct PathElement {
  std::string key;
  int index = -1;  // >= 0 for a list index

  static PathElement Key(std::string_view k) { return {std::string(k), -1}; }
  static PathElement Index(int i) { return {std::string(), i}; }
  bool IsIndex() const { return index >= 0; }
  bool operator==(const PathElement&) const = default;
};

using Path = std::vector<PathElement>;

struct GraphQLError {
  std::string message;
  std::vector<Location> locations;
  Path path;
  // The validation rule that reported the error ("FieldsOnCorrectType", ...),
  // "syntax" for parse errors; empty otherwise.
  std::string rule;
  // The name of the source the locations refer to, when known.
  std::string source_name;

  static GraphQLError At(Position pos, std::string message, std::string rule = {});
  // "name:line:column: message", or the message alone without a location.
  std::string Text() const;
  base::Error ToError() const { return base::Error::New(Text()); }
};

using ErrorList = std::vector<GraphQLError>;

// The errors as one text, one line each.
std::string ErrorListText(const ErrorList& errors);

}  // namespace gqlserver
