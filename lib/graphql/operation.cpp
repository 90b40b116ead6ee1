/*
 * Defines the operation context functions that need the worker pool's full type or the field
 * collector.
 */
#include "graphql/operation.h"

#include "graphql/internal/pool.h"

namespace gqlserver {

RecoverRecord& RecoveredOf(OperationContext& operation) { return operation.recovered; }

WorkerPool& OperationContext::workers() const { return pool ? *pool : WorkerPool::Default(); }

std::vector<CollectedField> OperationContext::Collect(std::span<const Selection* const> selections,
                                                      const Definition& object) const {
  // Type names whose fragments apply to the object: its own and those GetImplements gives.
  std::vector<std::string_view> satisfies{object.name};
  for (const Definition* d : schema().GetImplements(&object)) satisfies.push_back(d->name);
  return CollectFields(selections, satisfies, variables);
}

}  // namespace gqlserver
