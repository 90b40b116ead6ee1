/*
 * Supplies no embedded schema: the handle returned is always empty.
 */
#include "internal/graphql/executor.h"

namespace quorvel::graphql {

SchemaHandle EmbeddedSchema() { return nullptr; }

}  // namespace quorvel::graphql
