// An executable schema driven by resolver functions: each field of the
// schema is resolved by the function registered for it, or else read from
// its parent value (an object value's member of the field's name), and
// completed by its schema type. Query root fields run at the same time,
// mutation root fields one after another, fields with a resolver of their
// own and the entries of lists of objects at the same time, always on the
// operation's worker pool; output does not depend on the order in which
// they finish.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "graphql/operation.h"
#include "graphql/shared_payloads.h"

namespace graphql {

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

class ResolverSchema : public ExecutableSchema {
 public:
  explicit ResolverSchema(std::shared_ptr<const Schema> schema);

  void Resolve(std::string_view type, std::string_view field, FieldResolver resolver);
  void Subscribe(std::string_view field, EventSourceResolver resolver);

  std::shared_ptr<const Schema> schema() const override { return schema_; }
  ResponseHandler Exec(const Context& ctx) override;

 private:
  class Run;

  std::shared_ptr<const Schema> schema_;
  std::map<std::string, FieldResolver, std::less<>> resolvers_;
  std::map<std::string, EventSourceResolver, std::less<>> subscriptions_;
  // Types with a resolver of their own for some field: only lists of these
  // are worth completing at the same time.
  std::set<std::string, std::less<>> resolved_types_;
};

}  // namespace graphql
