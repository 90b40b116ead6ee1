// What the generated decoders of root-field arguments and input objects read
// request values with: the standard scalars, enums and lists by the GraphQL
// library's readers (gqlserver::Unmarshal...), the schema's own scalars by
// scalars.h.
#pragma once

#include "graphql/exec/execution.h"
#include "graphql/exec/scalars.h"
#include "internal/graphql/scalars.h"
