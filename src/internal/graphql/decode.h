// Decoding of root-field arguments and input objects from request values:
// the standard scalars, enums and lists are read by the GraphQL library's
// readers, the schema's own scalars by scalars.h.
#pragma once

#include "graphql/exec/execution.h"
#include "graphql/exec/scalars.h"
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

using gqlserver::ArgDef;
using gqlserver::Args;
using gqlserver::DecodeArgs;
using gqlserver::UnmarshalBoolean;
using gqlserver::UnmarshalEnum;
using gqlserver::UnmarshalFloat;
using gqlserver::UnmarshalID;
using gqlserver::UnmarshalInt;
using gqlserver::UnmarshalList;
using gqlserver::UnmarshalOptional;
using gqlserver::UnmarshalString;

}  // namespace quorvel::graphql
