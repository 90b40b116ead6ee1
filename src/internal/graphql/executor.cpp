/*
 * Binds the program's resolvers and directive functions to a schema and gives the executable
 * result, and raises the fatal error of resolvers that are not carried out. Calls of the schema's
 * directives come back through one function that picks the directive by its number.
 */
#include "internal/graphql/executor.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "internal/graphql/bindings.h"
#include "internal/graphql/directives.h"
#include "internal/graphql/schema.h"

namespace quorvel::graphql {

void NotImplemented(std::string_view operation, std::string_view field) {
  gqlserver::Fatal("not implemented: " + std::string(operation) + " - " + std::string(field));
}

std::shared_ptr<gqlserver::BoundSchema> NewExecutableSchema(SchemaConfig config) {
  gqlserver::BoundSchemaConfig bound;
  // With neither a configured nor a parsed schema, the bindings stay empty.
  if (SchemaHandle schema = config.Schema ? config.Schema : ParsedSchema()) {
    auto bindings = Bind(std::move(schema));
    if (!bindings) throw std::logic_error(bindings.error().text());
    bound.bindings = std::move(*bindings);
  }
  bound.resolvers = std::move(config.Resolvers);
  // Client is copied here, so this must come before the directives are moved away below.
  bound.field_directives.emplace_back("client", config.Directives.Client);
  bound.schema_directive = [directives = std::move(config.Directives)](
                               int d, std::string_view literal, const gqlserver::Context& ctx,
                               const gqlserver::ResolveStep& next) {
    return CallDirective(directives, static_cast<SchemaDirective>(d), literal, ctx, next);
  };
  return std::make_shared<gqlserver::BoundSchema>(std::move(bound));
}

}  // namespace quorvel::graphql
