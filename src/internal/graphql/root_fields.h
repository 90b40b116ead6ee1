// The root fields of the development API: arguments, schema directive,
// resolver call and result writing of each, and the one chain they all run.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "internal/graphql/decode.h"
#include "internal/graphql/marshal.h"

namespace quorvel::graphql {

enum class SchemaDirective { kNone, kHasRole, kCanAccessInvitation, kTrackOperation };

// Gives the next event of a subscription, or none when the stream has ended.
using EventReader = std::function<std::optional<Out>(const Context& ctx)>;

struct RootField {
  std::string_view object;  // "Query", "Mutation", "Subscription"
  std::string_view name;
  TypeRef type;
  std::vector<ArgSpec> args;
  SchemaDirective directive = SchemaDirective::kNone;
  std::string_view literal;  // the role of @hasRole, the eventName of @trackOperation
  // Calls the resolver operation with the decoded arguments.
  Result<std::any> (*call)(ResolverRoot& root, const Context& ctx, const Args& args);
  // The model type of the result (for directive results) and its name.
  const std::type_info* model_type;
  std::string_view model_type_name;
  // Writes the result (query and mutation fields).
  bool (*write)(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                const std::any& value, const TypeRef& type);
  // Makes the event reader of a stream (subscription fields).
  EventReader (*reader)(ExecutionContext& ec, const CollectedField& field, const std::any& stream);
};

// Every root field, in schema order.
std::span<const RootField> AllRootFields();
// The root field `name` of `object`, or null.
const RootField* FindRootField(std::string_view object, std::string_view name);

// Resolves a query or mutation root field into `out`; false when it wrote null.
bool ResolveRootField(ExecutionContext& ec, const Context& ctx, Out& out, const RootField& rf,
                      const CollectedField& field, uint32_t position);
// Starts a subscription root field; none after recording an error.
std::optional<EventReader> ResolveSubscriptionField(ExecutionContext& ec, const Context& ctx,
                                                    const RootField& rf,
                                                    const CollectedField& field);

}  // namespace quorvel::graphql
