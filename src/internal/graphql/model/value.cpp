/*
 * Names the kind of a raw value through the GraphQL library.
 */
#include "internal/graphql/model/value.h"

namespace quorvel::graphql::model {

std::string_view TypeName(const Value& v) { return gqlserver::KindName(v); }

}  // namespace quorvel::graphql::model
