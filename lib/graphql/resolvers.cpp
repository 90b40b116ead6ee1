/*
 * Runs a schema whose fields are served by functions registered at run time, with all data held as
 * RawValue trees. The ResolverSchema constructor binds each field of the schema's own object types
 * to a few generic functions, which find out from the Context which field they are serving. Values
 * end up in Complete, which writes JSON by the schema type and comes back through WriteObject and
 * WriteMember for nested objects. A false result means that null was written, and the caller
 * decides whether that null must spread. The function maps are read without a lock, so
 * registration must not overlap with execution.
 */
#include "graphql/resolvers.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include "graphql/exec/bindings.h"
#include "graphql/exec/marshal.h"
#include "graphql/exec/roots.h"
#include "graphql/json.h"

namespace gqlserver {

// One object is shared by ResolverSchema and the bound schema. The generic functions get it back
// through an untyped pointer, so the type given to the configuration and the type in their casts
// must stay the same.
struct ResolverFunctions {
  // By type, then by field, so that a lookup needs no key of its own.
  std::map<std::string, std::map<std::string, FieldResolver, std::less<>>, std::less<>> fields;
  // The field name is key enough, since a schema has a single subscription type.
  std::map<std::string, EventSourceResolver, std::less<>> subscriptions;
  // The bindings' keys ("Type.field"), which they hold as views, and the root
  // bindings, which they point to.
  std::deque<std::string> keys;
  // Filled by the constructor before binding. Adding to it later could move the elements that the
  // bindings point to.
  std::vector<RootBinding> roots;
};

namespace {

// Allocated once and never freed, so a reference to it stays valid even while static objects are
// being destroyed.
const RawValue& NullValue() {
  static const RawValue* null = new RawValue(RawValue::Null());
  return *null;
}

// The cast is unchecked; it holds because the constructor puts `functions_` into the configuration
// as its resolvers.
const ResolverFunctions& FunctionsOf(const ExecutionContext& ec) {
  return *static_cast<const ResolverFunctions*>(ec.schema->resolvers());
}

// Null means that nothing was registered for the field. A type without any resolver ends the
// search at the first step.
const FieldResolver* FindResolver(const ResolverFunctions& fns, const FieldContext& fc) {
  auto type = fns.fields.find(fc.object);
  if (type == fns.fields.end()) return nullptr;
  auto it = type->second.find(fc.field->name());
  return it == type->second.end() ? nullptr : &it->second;
}

// The schema type of the field being resolved.
const Type* FieldType(const ExecutionContext& ec, const FieldContext& fc) {
  const Definition* parent = ec.bindings->schema().GetType(fc.object);
  const FieldDefinition* def = parent != nullptr ? parent->GetField(fc.field->name()) : nullptr;
  if (def == nullptr) Fatal("unknown field " + std::string(fc.field->name()));
  return def->type;
}

// Text counts only when the whole of it is a number: "1e3" gives 1000, "12abc" nothing. Parsing
// does not depend on the locale, and it accepts "inf" and "nan", which is why the Float case must
// still deal with values that are not finite.
std::optional<double> NumberOf(const RawValue& v) {
  switch (v.kind) {
    case RawValue::Kind::kInt:
      return static_cast<double>(v.integer);
    case RawValue::Kind::kFloat:
      return v.number;
    case RawValue::Kind::kNumber:
    case RawValue::Kind::kString: {
      double d;
      auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
      if (ec != std::errc() || p != v.text.data() + v.text.size()) return std::nullopt;
      return d;
    }
    default:
      return std::nullopt;
  }
}

// A leaf value written as its scalar or enum type serializes it.
bool Serialize(ExecutionContext& ec, const Context& ctx, Out& out, const Definition& def,
               const RawValue& v) {
  using K = RawValue::Kind;
  // Reports the error and writes the null together, so each refused value leaves valid JSON and a
  // false result for the caller.
  auto fail = [&](std::string what) {
    ec.Errorf(ctx, std::string(def.name) + " cannot represent value: " + what);
    out.buf += "null";
    return false;
  };
  std::string_view n = def.name;
  if (def.kind == DefinitionKind::kEnum) {
    // Strings are accepted because resolvers may give an enum value as plain text; either way the
    // text must name a value of this enum.
    if ((v.kind == K::kEnum || v.kind == K::kString) && def.GetEnumValue(v.text)) {
      AppendJsonString(out.buf, v.text);
      return true;
    }
    return fail(v.ToJSON());
  }
  if (n == "Int") {
    if (v.kind == K::kInt) {
      AppendInt(out.buf, v.integer);
      return true;
    }
    auto d = NumberOf(v);
    // A whole float such as 3.0 is written as 3, while 3.5 and the string "3" are refused. The
    // bound is tested before the cast, which would be undefined for a double too large for the
    // integer; NaN already fails the comparison with its truncated self.
    if (v.kind != K::kString && d && std::trunc(*d) == *d && std::abs(*d) <= 2147483647.0) {
      AppendInt(out.buf, static_cast<int64_t>(*d));
      return true;
    }
    if (v.kind == K::kBool) {
      AppendInt(out.buf, v.boolean ? 1 : 0);
      return true;
    }
    return fail(v.ToJSON());
  }
  if (n == "Float") {
    auto d = v.kind == K::kBool ? std::optional<double>(v.boolean ? 1 : 0) : NumberOf(v);
    if (!d) return fail(v.ToJSON());
    // Not finite: null with an error at the field; the parent stays.
    if (!AppendFloat(out.buf, *d)) {
      // The error is noted with the buffer position before "null" is added, so it marks where that
      // null begins. The result is still true, which keeps a non-null Float from nulling its
      // parent.
      out.pending.push_back(
          {out.buf.size(), ErrorAt(ctx, "cannot marshal infinite no NaN float values")});
      out.buf += "null";
    }
    return true;
  }
  if (n == "String" || n == "ID") {
    switch (v.kind) {
      case K::kString:
      case K::kEnum:
      // The number's own text is used, so 1.50 stays "1.50".
      case K::kNumber:
        AppendJsonString(out.buf, v.text);
        return true;
      case K::kInt:
        AppendJsonString(out.buf, std::to_string(v.integer));
        return true;
      case K::kBool:
        // Only String takes a boolean; for ID it falls through to the failure below.
        if (n == "String") {
          AppendJsonString(out.buf, v.boolean ? "true" : "false");
          return true;
        }
        break;
      case K::kFloat:
        if (std::isfinite(v.number)) {
          char buf[64];
          // Gives the shortest text that reads back as the same double, so 0.1 becomes "0.1"; 64
          // characters are more than that form needs.
          auto res = std::to_chars(buf, buf + sizeof buf, v.number);
          AppendJsonString(out.buf, std::string_view(buf, res.ptr - buf));
          return true;
        }
        break;
      default:
        break;
    }
    return fail(v.ToJSON());
  }
  if (n == "Boolean") {
    if (v.kind == K::kBool) {
      out.buf += v.boolean ? "true" : "false";
      return true;
    }
    return fail(v.ToJSON());
  }
  out.buf += v.ToJSON();  // custom scalars as they are
  return true;
}

// Declared ahead because Complete and CompleteList call each other, once for each list level: a
// `[[Int]]` value passes through both twice before its numbers reach Serialize.
bool Complete(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
              const RawValue& v, const Type* type);

// Writes the items in order and keeps going after a bad one, so that errors of later items are
// reported too. For `[Int!]` the value [1, null, 3] is written out in full and then replaced by a
// single null from `start`; for `[Int]` the null item simply stays.
bool CompleteList(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                  const RawValue& v, const Type* type) {
  if (v.kind != RawValue::Kind::kList) {
    ec.Errorf(ctx, "expected a list for " + type->String());
    out.buf += "null";
    return false;
  }
  const size_t start = out.buf.size();
  bool invalid = false;
  out.buf += '[';
  for (size_t i = 0; i < v.list.size(); ++i) {
    if (i > 0) out.buf += ',';
    // The path node lives on the stack and links to the parent's node, so it is valid only during
    // this item's Complete call.
    PathNode node{ctx.node(), {}, static_cast<int64_t>(i), static_cast<uint32_t>(i)};
    if (!Complete(ec, ctx.With(&node), out, sels, v.list[i], type->elem) && type->elem->non_null) {
      invalid = true;
    }
  }
  out.buf += ']';
  if (invalid) {
    out.NullFrom(start);
    return false;
  }
  return true;
}

// Writes `v` as a value of schema type `type`; false when it wrote null.
bool Complete(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
              const RawValue& v, const Type* type) {
  // Tested first, so the code below can rely on a value. False is returned for a nullable type as
  // well, so callers must look at `non_null` themselves before they spread the null.
  if (v.IsNull()) {
    if (type->non_null) NullError(ec, ctx, kMustNotBeNull);
    out.buf += "null";
    return false;
  }
  if (type->IsList()) return CompleteList(ec, ctx, out, sels, v, type);
  const Schema& schema = ec.bindings->schema();
  const Definition* def = schema.GetType(type->NamedType());
  if (def == nullptr) {
    out.buf += "null";
    return false;
  }
  if (def->IsLeaf()) return Serialize(ec, ctx, out, *def, v);
  const Definition* object = def;
  if (def->IsAbstract()) {
    // The data itself must say which object type it is: for an interface `Pet`, a value with
    // "__typename" set to "Dog" is written as `Dog`, provided the schema lists `Dog` as a possible
    // type.
    const RawValue* tn = v.Get("__typename");
    object = tn && tn->kind == RawValue::Kind::kString ? schema.GetType(tn->text) : nullptr;
    if (!object || !schema.IsPossibleType(def, object)) {
      ec.Errorf(ctx, "abstract type " + std::string(def->name) +
                         " must resolve to an object type at runtime");
      out.buf += "null";
      return false;
    }
  }
  const ObjectType* bound = ec.bindings->Object(object->name);
  if (bound == nullptr) {
    out.buf += "null";
    return false;
  }
  // The address of `v` travels on as the untyped record, which WriteMember and GetMember cast back
  // to RawValue.
  return WriteObject(ec, ctx, out, sels, *bound, &v);
}

// The value a step handed on: ours, or the field middleware's.
const RawValue& ValueIn(const std::any& value) {
  // GetMember and CallRootField hand on a shared pointer, and an empty one stands for null. A
  // plain RawValue is accepted too, and a value of another type is read as null. The result refers
  // into `value`, which must outlive it.
  if (const auto* shared = std::any_cast<std::shared_ptr<const RawValue>>(&value)) {
    return *shared ? **shared : NullValue();
  }
  const RawValue* v = std::any_cast<RawValue>(&value);
  return v != nullptr ? *v : NullValue();
}

// Calls the field's resolver on `parent`; none when it has none.
std::optional<base::Expected<RawValue>> CallResolver(const Context& ctx, const RawValue& parent) {
  // The two layers of the result differ: an empty optional means that no resolver is registered
  // and the parent's member should be used, while an error inside means that the resolver ran and
  // failed.
  const ExecutionContext& ec = *ctx.execution();
  const FieldContext& fc = *ctx.field();
  const FieldResolver* fn = FindResolver(FunctionsOf(ec), fc);
  if (fn == nullptr) return std::nullopt;
  RawValue args = ec.ArgumentsOf(*fc.field);
  return (*fn)(ResolveParams{ctx, parent, args, *fc.field});
}

// ---------------------------------------------------------------------------
// The members of object types: every field of a RawValue object.

std::optional<std::string> AnyFits(const Bindings&, const Type&) { return std::nullopt; }

// Presence is not tested here, because a missing member is written as null by WriteMember.
bool AlwaysHasValue(const void*) { return true; }

// Writes a field straight into the response: the registered resolver goes first, then the parent's
// member of the same name.
bool WriteMember(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                 const void* record, const TypeRef&) {
  const RawValue& parent = *static_cast<const RawValue*>(record);
  const FieldContext& fc = *ctx.field();
  const Type* type = FieldType(ec, fc);
  if (auto resolved = CallResolver(ctx, parent)) {
    if (!*resolved) {
      ec.Error(ctx, resolved->error());
      // A failed resolver still goes through Complete as null, so the field's nullability is
      // treated as for other nulls.
      return Complete(ec, ctx, out, sels, NullValue(), type);
    }
    return Complete(ec, ctx, out, sels, **resolved, type);
  }
  // A member is written where it stands, never copied.
  const RawValue* member = parent.Get(fc.field->name());
  return Complete(ec, ctx, out, sels, member != nullptr ? *member : NullValue(), type);
}

// The counterpart of WriteMember that returns the value instead of writing it; WriteValue can
// write it afterwards. The member is copied into a shared value, so the result does not depend on
// how long the parent record lives.
base::Expected<AnyValue> GetMember(const Context& ctx, const void* record) {
  const RawValue& parent = *static_cast<const RawValue*>(record);
  if (auto resolved = CallResolver(ctx, parent)) {
    if (!*resolved) return base::Fail(resolved->error());
    return std::any(std::make_shared<const RawValue>(std::move(**resolved)));
  }
  const RawValue* member = parent.Get(ctx.field()->field->name());
  return std::any(std::make_shared<const RawValue>(member != nullptr ? *member : NullValue()));
}

bool WriteValue(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                const std::any& value, const TypeRef&) {
  return Complete(ec, ctx, out, sels, ValueIn(value), FieldType(ec, *ctx.field()));
}

// ---------------------------------------------------------------------------
// Root fields.

base::Expected<AnyValue> CallRootField(void* root, const Context& ctx, const Args&) {
  const FieldContext& fc = *ctx.field();
  const FieldResolver* fn = FindResolver(*static_cast<const ResolverFunctions*>(root), fc);
  // Without a function, the member of a null parent: null.
  if (fn == nullptr) return std::any(std::shared_ptr<const RawValue>());
  RawValue args = ctx.execution()->ArgumentsOf(*fc.field);
  // Root fields have no parent object, so their resolvers are given null. The arguments are read
  // from the field as a RawValue, which is why the decoded Args parameter goes unused.
  base::Expected<RawValue> v = (*fn)(ResolveParams{ctx, NullValue(), args, *fc.field});
  if (!v) return base::Fail(v.error());
  return std::any(std::make_shared<const RawValue>(std::move(*v)));
}

// Unlike a query field, a subscription field without a function is an error, since there is no
// parent member to take events from. The result must hold exactly an EventSource, the type
// ReadEvents casts to.
base::Expected<AnyValue> CallSubscriptionField(void* root, const Context& ctx, const Args&) {
  const FieldContext& fc = *ctx.field();
  const auto& subscriptions = static_cast<const ResolverFunctions*>(root)->subscriptions;
  auto it = subscriptions.find(fc.field->name());
  if (it == subscriptions.end()) {
    return base::Fail("no resolver for subscription field \"" + std::string(fc.field->name()) +
                      "\"");
  }
  RawValue args = ctx.execution()->ArgumentsOf(*fc.field);
  base::Expected<EventSource> source = it->second(ResolveParams{ctx, NullValue(), args, *fc.field});
  if (!source) return base::Fail(source.error());
  return std::any(std::move(*source));
}

// Wraps an EventSource in an untyped reader. `next` puts each event into a shared pointer to void,
// and `key` and `write` cast it back to Event, so the three must agree on that type.
EventReader ReadEvents(ExecutionContext& ec, const CollectedField& field, const TypeRef&,
                       const std::any& value) {
  const EventSource& source = *std::any_cast<EventSource>(&value);
  const Type* type = ec.bindings->schema().subscription()->GetField(field.name())->type;
  EventReader reader;
  reader.on_ready = source.on_ready;
  // The source's function is copied, because `source` only refers into `value`, which may be gone
  // when the events are read.
  reader.next = [next = source.next](const Context& ctx) -> std::optional<std::shared_ptr<void>> {
    std::optional<Event> event = next(ctx.stop());
    if (!event) return std::nullopt;
    return std::shared_ptr<void>(std::make_shared<Event>(std::move(*event)));
  };
  reader.key = [](const std::shared_ptr<void>& event) -> EventKey {
    return static_cast<const Event*>(event.get())->key;
  };
  // The selections and the type are captured by pointer and must outlive the reader.
  reader.write = [alias = field.alias(), sels = &field.selections, type](
                     const Context& ctx, const std::shared_ptr<void>& taken) -> Out {
    const Event& event = *static_cast<const Event*>(taken.get());
    const RawValue& v = event.value ? *event.value : NullValue();
    ExecutionContext& ec = *ctx.execution();
    Out out;
    out.buf += '{';
    AppendJsonString(out.buf, alias);
    out.buf += ':';
    const size_t start = out.buf.size();
    // Each event is a response of its own, so its path starts afresh at the alias with no parent.
    PathNode at{nullptr, alias};
    Context event_ctx = ctx.With(&at);
    bool nonnull = false;
    // `nonnull` keeps its initial false when the write does not finish, and what was written of
    // the value gives way to null.
    if (!Guard(ec, event_ctx, [&] { nonnull = Complete(ec, event_ctx, out, *sels, v, type); })) {
      out.NullFrom(start);
    }
    // A null in a non-null field takes the whole object with it: for alias "tick", type `Int`
    // gives {"tick":null}, but `Int!` gives just null.
    if (!nonnull && type->non_null) {
      out.NullFrom(0);
      return out;
    }
    out.buf += '}';
    return out;
  };
  return reader;
}

// Arguments pass through undecoded, in the RawValue type that RootFieldBinding declares for each
// of them.
Decoded<AnyValue> DecodeRaw(const Context&, const RawValue& v) { return std::any(v); }
std::any NullArgument() { return std::any(RawValue::Null()); }

// The binding keeps `key` as a view, so the string must outlive it. In each branch the model type
// must name what `call` puts into its result, since the reader or writer beside it unpacks that
// type.
RootBinding RootFieldBinding(std::string_view key, bool stream, size_t arguments) {
  RootBinding b;
  b.key = key;
  b.params.assign(arguments, &typeid(RawValue));
  b.check = &AnyFits;
  b.stream = stream;
  if (stream) {
    b.call = &CallSubscriptionField;
    b.model_type = &typeid(EventSource);
    b.model_type_name = "EventSource";
    b.reader = &ReadEvents;
  } else {
    b.call = &CallRootField;
    b.model_type = &typeid(std::shared_ptr<const RawValue>);
    b.model_type_name = "RawValue";
    b.write = &WriteValue;
  }
  return b;
}

}  // namespace

// Collects the bindings of all fields first and binds them in one go. It does not throw on a
// failed binding: the message is kept, `bound_` stays empty, and Exec reports it.
ResolverSchema::ResolverSchema(std::shared_ptr<const Schema> schema)
    : schema_(std::move(schema)), functions_(std::make_shared<ResolverFunctions>()) {
  std::vector<MemberBinding> members;
  std::vector<RootBinding>& roots = functions_->roots;
  const Schema& s = *schema_;
  for (const Definition* def : s.Types()) {
    // Interfaces and unions need no bindings of their own, because Complete turns them into an
    // object type before it looks one up.
    if (def->builtin || def->kind != DefinitionKind::kObject) continue;
    const bool root = def == s.query() || def == s.mutation() || def == s.subscription();
    for (const FieldDefinition* f : def->fields) {
      // A deque leaves its existing elements in place as it grows. In a vector, short strings
      // would move with their characters and the views in earlier bindings would dangle.
      std::string& key =
          functions_->keys.emplace_back(std::string(def->name) + "." + std::string(f->name));
      if (root) {
        roots.push_back(RootFieldBinding(key, def == s.subscription(), f->arguments.size()));
      } else {
        members.push_back(MemberBinding{key, &typeid(RawValue), &AnyFits, &AlwaysHasValue,
                                        &WriteMember, &GetMember, &WriteValue});
      }
    }
  }
  BindHooks hooks;
  hooks.arg = [](std::string_view name, const Type&) -> std::optional<ArgDef> {
    return ArgDef{name, &DecodeRaw, &NullArgument};
  };
  // All member bindings give RawValue as their record type, so that type cannot tell one object
  // type from another.
  hooks.record_per_type = false;
  auto bindings = Bindings::Bind(schema_, members, roots, hooks);
  if (!bindings) {
    bind_error_ = bindings.error().text();
    return;
  }
  BoundSchemaConfig config;
  config.bindings = std::move(*bindings);
  // Sharing the object keeps the functions alive as long as the bound schema, and lets resolvers
  // registered after construction take effect.
  config.resolvers = functions_;
  bound_ = std::make_shared<BoundSchema>(std::move(config));
}

// A second registration for the same field replaces the first. The names are not checked against
// the schema, so a misspelt one is stored but never called.
void ResolverSchema::Resolve(std::string_view type, std::string_view field, FieldResolver r) {
  functions_->fields[std::string(type)][std::string(field)] = std::move(r);
}

// As with Resolve, the last registration wins and the name is not checked.
void ResolverSchema::Subscribe(std::string_view field, EventSourceResolver r) {
  functions_->subscriptions[std::string(field)] = std::move(r);
}

// After a failed binding each call adds the stored message to the context and returns no handler.
ResponseHandler ResolverSchema::Exec(const Context& ctx) {
  if (!bound_) {
    ctx.Error(bind_error_);
    return nullptr;
  }
  return bound_->Exec(ctx);
}

}  // namespace gqlserver
