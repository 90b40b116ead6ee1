// An executable schema driven by resolver functions, run by the typed
// executor (exec/): every field of the schema is bound by name to a value
// of type RawValue, resolved by the function registered for it, or else
// read from its parent value (an object value's member of the field's
// name), and completed by its schema type. Query root fields run at the same
// time on the operation's worker pool, mutation root fields one after
// another; output does not depend on the order in which they finish.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "graphql/exec/executor.h"
#include "graphql/operation.h"
#include "graphql/shared_payloads.h"

namespace gqlserver {

struct ResolveParams {
  const Context& ctx;
  const RawValue& source;  // the parent value
  const RawValue& args;    // arguments with variables put in and defaults filled
  const CollectedField& field;
};

// Values are RawValues: objects give their members to the default resolver;
// an object of an interface or union type names its type in "__typename".
using FieldResolver = std::function<base::Expected<RawValue>(const ResolveParams&)>;

// One event of a subscription. A source that hands the same event to many
// subscriptions gives each the same value object: it is the event's key (see
// shared_payloads.h), so subscriptions of one operation share its response.
struct Event {
  Event(RawValue v) : value(std::make_shared<const RawValue>(std::move(v))) {}
  Event(std::shared_ptr<const RawValue> shared) : value(shared), key(std::move(shared)) {}
  std::shared_ptr<const RawValue> value;
  EventKey key;  // null: not shared
};

// The events of one subscription: each call of `next` waits for the next
// event and gives nothing once the stream has ended or `stop` was requested.
// A source that can tell when `next` would not wait sets `on_ready`: it calls
// `ready` once, from any thread, when a value (or the end) is at hand; the
// WebSocket transport then needs no thread for the subscription.
struct EventSource {
  std::function<std::optional<Event>(std::stop_token stop)> next;
  std::function<void(std::function<void()> ready)> on_ready;
};
using EventSourceResolver = std::function<base::Expected<EventSource>(const ResolveParams&)>;

// The functions a ResolverSchema's bindings call.
struct ResolverFunctions;

class ResolverSchema : public ExecutableSchema {
 public:
  // Binds every field of `schema`; the functions may be registered until the
  // first operation is started.
  explicit ResolverSchema(std::shared_ptr<const Schema> schema);

  void Resolve(std::string_view type, std::string_view field, FieldResolver resolver);
  void Subscribe(std::string_view field, EventSourceResolver resolver);

  std::shared_ptr<const Schema> schema() const override { return schema_; }
  ResponseHandler Exec(const Context& ctx) override;

 private:
  std::shared_ptr<const Schema> schema_;
  std::shared_ptr<ResolverFunctions> functions_;
  // Null when the schema cannot be bound (then every operation fails).
  std::shared_ptr<BoundSchema> bound_;
  std::string bind_error_;
};

}  // namespace gqlserver
