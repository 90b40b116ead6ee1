// The root fields of the development API: arguments, schema directive,
// resolver call and result writing of each, and the one chain they all run.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "internal/graphql/decode.h"
#include "internal/graphql/directives.h"
#include "internal/graphql/marshal.h"

namespace quorvel::graphql {

// The events of a subscription: `next` takes the next one, or none when the
// stream has ended, and `write` writes an event taken; `on_ready` calls its
// argument once, from any thread, when `next` would not wait, so that no
// thread need wait for the events. An event is the object its source sent,
// which names it to the subscriptions sharing its response.
struct EventReader {
  std::function<std::optional<std::shared_ptr<void>>(const Context& ctx)> next;
  std::function<Out(const Context& ctx, const std::shared_ptr<void>& event)> write;
  std::function<void(std::function<void()> ready)> on_ready;
};

// What serves one root field: a resolver operation, named by "Root.field".
// Its parameters and result are checked against the schema field when the
// bindings are made.
struct RootBinding {
  std::string_view key;
  // Calls the resolver operation with the decoded arguments.
  Result<std::any> (*call)(ResolverRoot& root, const Context& ctx, const Args& args);
  // The operation's parameters after the context, in order.
  std::vector<const std::type_info*> params;
  // Why the operation's result cannot serve a field of schema type `t`.
  std::optional<std::string> (*check)(const Bindings& b, const ::graphql::Type& t);
  bool stream = false;  // a subscription's channel of events
  // The model type of the result (for directive results) and its name.
  const std::type_info* model_type;
  std::string model_type_name;
  // Writes the result (query and mutation fields).
  bool (*write)(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                const std::any& value, const TypeRef& type) = nullptr;
  // Makes the event reader of a stream (subscription fields).
  EventReader (*reader)(ExecutionContext& ec, const CollectedField& field, const TypeRef& type,
                        const std::any& stream) = nullptr;
};

// The root bindings, every field of the three root types.
std::span<const RootBinding> RootBindings();

// A root field of the schema with its binding.
struct RootField {
  std::string_view object;  // "Query", "Mutation", "Subscription"
  std::string_view name;
  TypeRef type;
  std::vector<ArgDef> args;  // the schema's, in its order
  SchemaDirective directive = SchemaDirective::kNone;
  std::string_view literal;  // the role of @hasRole, the eventName of @trackOperation
  const RootBinding* binding = nullptr;
};

// Resolves a query or mutation root field into `out`; false when it wrote null.
bool ResolveRootField(ExecutionContext& ec, const Context& ctx, Out& out, const RootField& rf,
                      const CollectedField& field, uint32_t position);
// Starts a subscription root field; none after recording an error.
std::optional<EventReader> ResolveSubscriptionField(ExecutionContext& ec, const Context& ctx,
                                                    const RootField& rf,
                                                    const CollectedField& field);

}  // namespace quorvel::graphql
