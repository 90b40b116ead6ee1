/*
 * Builds errors from source positions and renders them as text. Only the first location is
 * printed, whatever else an error holds.
 */
#include "graphql/error.h"

#include "base/format.h"

namespace gqlserver {

GraphQLError GraphQLError::At(Position pos, std::string message, std::string rule) {
  GraphQLError err;
  err.message = std::move(message);
  err.rule = std::move(rule);
  if (pos.line > 0) err.locations.push_back({pos.line, pos.column});
  if (pos.source) err.source_name = pos.source->name;
  return err;
}

std::string GraphQLError::Text() const {
  if (locations.empty()) return message;
  // An unnamed source prints as, for example, "input:3:7: message".
  std::string name = source_name.empty() ? "input" : source_name;
  return base::Format("%s:%d:%d: %s", name, static_cast<long long>(locations[0].line),
                      static_cast<long long>(locations[0].column), message);
}

std::string ErrorListText(const ErrorList& errors) {
  std::string out;
  for (const GraphQLError& err : errors) {
    // Added between texts only, so the result never ends in a newline of its own.
    if (!out.empty()) out += '\n';
    out += err.Text();
  }
  return out;
}

}  // namespace gqlserver
