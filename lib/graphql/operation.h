// The operation context: one operation being executed.
#pragma once

#include "graphql/context.h"
#include "graphql/pool.h"

namespace graphql {

struct OperationContext {
  RecoverFunc recover;
  FieldMiddleware field_middleware;
  bool introspection = true;
  WorkerPool* pool = nullptr;
};

}  // namespace graphql
