// The typed executor: an executable schema whose fields are bound to a
// program's records and resolver operations (bindings.h), run by the server
// library. A program gives it its bindings, the root object its resolver
// operations are reached from, and the functions of its own directives.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphql/exec/bindings.h"
#include "graphql/exec/execution.h"
#include "graphql/operation.h"
#include "graphql/response.h"
#include "graphql/schema.h"

namespace gqlserver {

// A directive carried out around a field's resolver step, or around the
// whole query when the operation carries it; `obj` is the parent object
// (the operation's definition for a query).
using DirectiveFunc = std::function<base::Expected<AnyValue>(
    const Context& ctx, const std::any& obj, const ResolveStep& next)>;
// The program's schema directive `directive` (see BindHooks) around a root
// field's resolver step, with the text of its argument.
using SchemaDirectiveFunc = std::function<base::Expected<AnyValue>(
    int directive, std::string_view literal, const Context& ctx, const ResolveStep& next)>;

struct BoundSchemaConfig {
  std::shared_ptr<const Bindings> bindings;  // and with them the schema
  // The object the root bindings' operations are called on.
  std::shared_ptr<void> resolvers;
  // Directives carried out around fields, by name; a directive named here
  // without a function fails with "directive NAME is not implemented".
  std::vector<std::pair<std::string, DirectiveFunc>> field_directives;
  SchemaDirectiveFunc schema_directive;
};

class BoundSchema : public ExecutableSchema {
 public:
  explicit BoundSchema(BoundSchemaConfig config);

  std::shared_ptr<const gqlserver::Schema> schema() const override;
  // The same, under the name a program's configuration gives it.
  std::shared_ptr<const gqlserver::Schema> Schema() const { return schema(); }
  // Starts the operation of ctx.operation(). Errors recorded on ctx here
  // (only a subscription does work at this point) answer the operation
  // alone; the library then never calls the handler.
  ResponseHandler Exec(const Context& ctx) override;

  const Bindings* bindings() const { return config_.bindings.get(); }
  void* resolvers() const { return config_.resolvers.get(); }
  // The function of a field directive, or null when `name` is none.
  const DirectiveFunc* FieldDirective(std::string_view name) const;
  base::Expected<AnyValue> ApplyDirective(int directive, std::string_view literal,
                                          const Context& ctx, const ResolveStep& next) const;
  size_t size_hint() const { return size_hint_.load(std::memory_order_relaxed); }
  void note_size(size_t n) const { size_hint_.store(n, std::memory_order_relaxed); }

 private:
  BoundSchemaConfig config_;
  // The size of the last response, to reserve the next one's buffer.
  mutable std::atomic<size_t> size_hint_{0};
};

// Lets the process keep the memory that large responses free for the next
// ones, instead of handing it back to the system and faulting it in afresh
// (each page fault costs microseconds; a 30 MB response has 7,500 pages).
// The process then holds on to its largest responses' memory. Called by a
// server that serves the executor, before its first request.
void RetainFreedMemory();

}  // namespace gqlserver
