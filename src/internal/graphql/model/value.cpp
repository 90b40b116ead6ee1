#include "internal/graphql/model/value.h"

#include "graphql/exec/scalars.h"

namespace quorvel::graphql::model {

std::string_view TypeName(const Value& v) { return ::graphql::KindName(v); }

}  // namespace quorvel::graphql::model
