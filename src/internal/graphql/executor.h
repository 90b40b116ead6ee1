// The executable schema of the development API: what the GraphQL server
// library calls to run a validated operation against the resolvers.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphql/operation.h"
#include "graphql/response.h"
#include "graphql/schema.h"
#include "internal/graphql/execution.h"
#include "internal/graphql/resolvers.h"

namespace quorvel::graphql {

// Complexity functions, keyed by "Type.field" as the schema spells both. A
// function gets the child complexity and the field's decoded arguments in
// schema order (the kinds the resolver operations take).
struct ComplexityRoot {
  std::map<std::string, std::function<int(int child, const std::vector<std::any>& args)>,
           std::less<>>
      fields;
};

// A loaded schema; none means the one the program embeds.
using SchemaHandle = std::shared_ptr<const ::graphql::Schema>;

struct SchemaConfig {
  SchemaHandle Schema;
  std::shared_ptr<ResolverRoot> Resolvers;
  DirectiveRoot Directives;
  ComplexityRoot Complexity;
};

using ::graphql::Response;
using ::graphql::ResponseHandler;

class Bindings;

class ExecutableSchema : public ::graphql::ExecutableSchema {
 public:
  explicit ExecutableSchema(SchemaConfig config);

  // The configured schema, else the embedded one (none until it is loaded).
  SchemaHandle Schema() const;
  std::shared_ptr<const ::graphql::Schema> schema() const override { return Schema(); }
  std::optional<int> Complexity(std::string_view type_name, std::string_view field,
                                int child_complexity, const model::Value& args) const;
  // Starts the operation of ctx.operation. Errors recorded on ctx.response
  // here (only a subscription does work at this point) answer the operation
  // alone; the library then never calls the handler.
  ResponseHandler Exec(const ::graphql::Context& ctx) override;

  ResolverRoot& resolvers() const { return *config_.Resolvers; }
  size_t size_hint() const { return size_hint_.load(std::memory_order_relaxed); }
  void note_size(size_t n) const { size_hint_.store(n, std::memory_order_relaxed); }
  const DirectiveRoot& directives() const { return config_.Directives; }

 private:
  SchemaConfig config_;
  std::shared_ptr<const Bindings> bindings_;
  // The size of the last response, to reserve the next one's buffer.
  mutable std::atomic<size_t> size_hint_{0};
};

std::shared_ptr<ExecutableSchema> NewExecutableSchema(SchemaConfig config);

// Lets the process keep the memory that large responses free for the next
// ones, instead of handing it back to the system and faulting it in afresh
// (each page fault costs microseconds; a 30 MB response has 7,500 pages).
// The process then holds on to its largest responses' memory. Called by a
// server that serves the executor, before its first request.
void RetainFreedMemory();

using ::graphql::WriteResponse;

}  // namespace quorvel::graphql
