// What the generated records of the development API are made of: the
// schema's own scalars, and the GraphQL library's enums.
#pragma once

#include "base/time.h"
#include "graphql/exec/enum.h"
#include "internal/graphql/model/value.h"

namespace quorvel::graphql::model {

// An instant with its time zone. The default value is the zero instant
// (0001-01-01T00:00:00Z), which the executor writes as a missing value.
using Time = base::Time;

}  // namespace quorvel::graphql::model
