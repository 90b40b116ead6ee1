// Decoding of root-field arguments and input objects from request values:
// the standard scalars, enums and lists are read by the GraphQL library's
// readers, the schema's own scalars by scalars.h.
#pragma once

#include "graphql/exec/execution.h"
#include "graphql/exec/scalars.h"
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

using ::graphql::ArgDef;
using ::graphql::Args;
using ::graphql::DecodeArgs;
using ::graphql::UnmarshalBoolean;
using ::graphql::UnmarshalEnum;
using ::graphql::UnmarshalFloat;
using ::graphql::UnmarshalID;
using ::graphql::UnmarshalInt;
using ::graphql::UnmarshalList;
using ::graphql::UnmarshalOptional;
using ::graphql::UnmarshalString;

}  // namespace quorvel::graphql
