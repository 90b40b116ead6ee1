#include "graphql/resolvers.h"

#include <atomic>
#include <charconv>
#include <cmath>

#include "graphql/introspection.h"

namespace graphql {

namespace {

std::string Key(std::string_view type, std::string_view field) {
  std::string k(type);
  k.push_back('.');
  k.append(field);
  return k;
}

std::vector<std::string> Keys(const std::vector<CollectedField>& fields) {
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (const auto& f : fields) keys.emplace_back(f.alias());
  return keys;
}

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

}  // namespace

// The execution of one operation.
class ResolverSchema::Run {
 public:
  Run(const ResolverSchema& owner, const Context& ctx)
      : owner_(owner), op_(*ctx.operation()), schema_(op_.schema()) {}

  // The root fields of a query or mutation.
  Output Root(const Context& ctx, const Definition& root, bool concurrent) const {
    auto fields = op_.Collect(op_.selection_set(), root);
    return Fields(ctx, root, RawValue::Null(), fields, concurrent, true);
  }

  Output Fields(const Context& ctx, const Definition& type, const RawValue& source,
                const std::vector<CollectedField>& fields, bool concurrent, bool root) const {
    auto set = std::make_shared<FieldSet>(Keys(fields));
    for (size_t i = 0; i < fields.size(); ++i) {
      auto resolve = [this, &ctx, &type, &source, &fields, i, set, root] {
        if (!root || !op_.root_field_middleware)
          return Field(ctx, type, source, fields[i], i, *set);
        return op_.root_field_middleware(
            ctx, [&](const Context& c) { return Field(c, type, source, fields[i], i, *set); });
      };
      bool own = root || owner_.resolvers_.count(Key(type.name, fields[i].name()));
      if (concurrent && own) {
        set->Concurrently(i, resolve);
      } else {
        set->Set(i, resolve());
      }
    }
    set->Dispatch(op_.workers());
    if (set->invalids() > 0) return Null();
    return set;
  }

  Output Field(const Context& parent, const Definition& type, const RawValue& source,
               const CollectedField& cf, size_t index, FieldSet& set) const {
    FieldContext field;
    field.parent = parent.node();
    field.key = cf.alias();
    field.position = static_cast<uint32_t>(index);
    Context ctx = parent.With(&field);
    std::string_view name = cf.name();
    if (name == "__typename") return StringResult(std::string(type.name));
    if (&type == schema_.query() && (name == "__schema" || name == "__type")) {
      if (!op_.introspection) {
        ctx.Error("introspection disabled");
        return Null();
      }
      return name == "__schema" ? IntrospectSchema(ctx, cf) : IntrospectType(ctx, cf);
    }
    const FieldDefinition* def = type.GetField(name);
    if (!def) {
      ctx.Error("unknown field \"" + std::string(name) + "\"");
      return Null();
    }
    Output out;
    try {
      RawValue args = ArgumentValues(cf.field->arguments, def->arguments, op_.variables);
      field.object = type.name;
      field.field = &cf;
      auto it = owner_.resolvers_.find(Key(type.name, name));
      field.is_resolver = it != owner_.resolvers_.end();
      ResolverStep step = [&](const Context& c) -> base::Expected<std::any> {
        if (it == owner_.resolvers_.end()) {
          const RawValue* member = source.Get(name);
          return std::any(member ? *member : RawValue::Null());
        }
        auto value = it->second(ResolveParams{c, source, args, cf});
        if (!value) return base::Fail(value.error());
        return std::any(std::move(*value));
      };
      auto value = op_.field_middleware ? op_.field_middleware(ctx, step) : step(ctx);
      RawValue resolved;
      if (!value) {
        ctx.Error(value.error());
      } else if (const RawValue* v = std::any_cast<RawValue>(&*value)) {
        resolved = *v;
      }
      out = Complete(ctx, def->type, cf, resolved);
    } catch (...) {
      ctx.Recover(std::current_exception());
      out = Null();
    }
    if (IsNull(out) && def->type->non_null) set.AddInvalid();
    return out;
  }

  Output Complete(const Context& ctx, const Type* type, const CollectedField& cf,
                  const RawValue& value) const {
    if (value.IsNull()) {
      if (type->non_null && !ctx.HasError()) ctx.Error("must not be null");
      return Null();
    }
    if (type->IsList()) return CompleteList(ctx, type, cf, value);
    const Definition* def = schema_.GetType(type->name);
    if (!def) return Null();
    if (def->IsLeaf()) return Serialize(ctx, *def, value);
    const Definition* object = def;
    if (def->IsAbstract()) {
      const RawValue* tn = value.Get("__typename");
      object = tn && tn->kind == RawValue::Kind::kString ? schema_.GetType(tn->text) : nullptr;
      if (!object || !schema_.IsPossibleType(def, object)) {
        ctx.Error("abstract type " + std::string(def->name) +
                  " must resolve to an object type at runtime");
        return Null();
      }
    }
    return Fields(ctx, *object, value, op_.Collect(cf.selections, *object), true, false);
  }

  Output CompleteList(const Context& ctx, const Type* type, const CollectedField& cf,
                      const RawValue& value) const {
    if (value.kind != RawValue::Kind::kList) {
      ctx.Error("expected a list for " + type->String());
      return Null();
    }
    const size_t n = value.list.size();
    std::vector<Output> items(n);
    std::atomic<bool> invalid{false};
    auto one = [&](size_t i) {
      PathNode node{ctx.node(), {}, static_cast<int64_t>(i), static_cast<uint32_t>(i)};
      Context ic = ctx.With(&node);
      try {
        items[i] = Complete(ic, type->elem, cf, value.list[i]);
      } catch (...) {
        ic.Recover(std::current_exception());
        items[i] = Null();
      }
      if (IsNull(items[i]) && type->elem->non_null) invalid = true;
    };
    if (n >= 2 && HasResolvers(schema_.GetType(type->NamedType()))) {
      ParallelFor(op_.workers(), n, one);
    } else {
      for (size_t i = 0; i < n; ++i) one(i);
    }
    if (invalid) return Null();
    return ListResult(std::move(items));
  }

  // Whether objects of `def` (any of its possible types) resolve a field
  // with a resolver of their own.
  bool HasResolvers(const Definition* def) const {
    if (!def || !def->IsComposite()) return false;
    if (owner_.resolved_types_.count(def->name)) return true;
    for (const Definition* object : schema_.GetPossibleTypes(def)) {
      if (owner_.resolved_types_.count(object->name)) return true;
    }
    return false;
  }

  Output Serialize(const Context& ctx, const Definition& def, const RawValue& v) const {
    using K = RawValue::Kind;
    auto fail = [&](std::string what) {
      ctx.Error(std::string(def.name) + " cannot represent value: " + what);
      return Null();
    };
    std::string_view n = def.name;
    if (def.kind == DefinitionKind::kEnum) {
      if ((v.kind == K::kEnum || v.kind == K::kString) && def.GetEnumValue(v.text)) {
        return StringResult(v.text);
      }
      return fail(v.ToJSON());
    }
    if (n == "Int") {
      if (v.kind == K::kInt) return IntResult(v.integer);
      auto d = NumberOf(v);
      if (v.kind != K::kString && d && std::trunc(*d) == *d && std::abs(*d) <= 2147483647.0) {
        return IntResult(static_cast<int64_t>(*d));
      }
      if (v.kind == K::kBool) return IntResult(v.boolean ? 1 : 0);
      return fail(v.ToJSON());
    }
    if (n == "Float") {
      auto d = v.kind == K::kBool ? std::optional<double>(v.boolean ? 1 : 0) : NumberOf(v);
      if (!d) return fail(v.ToJSON());
      return FloatResult(*d, ctx.CurrentPath(),
                         ctx.node() ? ctx.node()->order() : std::vector<int64_t>{});
    }
    if (n == "String" || n == "ID") {
      switch (v.kind) {
        case K::kString:
        case K::kEnum:
        case K::kNumber:
          return StringResult(v.text);
        case K::kInt:
          return StringResult(std::to_string(v.integer));
        case K::kBool:
          if (n == "String") return StringResult(v.boolean ? "true" : "false");
          break;
        case K::kFloat:
          if (std::isfinite(v.number)) {
            std::string out;
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, v.number);
            out.assign(buf, res.ptr);
            return StringResult(out);
          }
          break;
        default:
          break;
      }
      return fail(v.ToJSON());
    }
    if (n == "Boolean") {
      if (v.kind == K::kBool) return BoolResult(v.boolean);
      return fail(v.ToJSON());
    }
    return RawResult(v.ToJSON());  // custom scalars as they are
  }

  const ResolverSchema& owner_;
  const OperationContext& op_;
  const Schema& schema_;
};

ResolverSchema::ResolverSchema(std::shared_ptr<const Schema> schema) : schema_(std::move(schema)) {}

void ResolverSchema::Resolve(std::string_view type, std::string_view field, FieldResolver r) {
  resolvers_[Key(type, field)] = std::move(r);
  resolved_types_.emplace(type);
}

void ResolverSchema::Subscribe(std::string_view field, EventSourceResolver r) {
  subscriptions_[std::string(field)] = std::move(r);
}

namespace {

Response DataResponse(const Output& result, const Context& ctx) {
  Response r;
  r.data = WriteResult(result, *ctx.response());
  return r;
}

}  // namespace

ResponseHandler ResolverSchema::Exec(const Context& ctx) {
  const OperationContext& op = *ctx.operation();
  if (op.kind() != Operation::kSubscription) {
    const Definition* root = schema_->RootType(op.kind());
    bool mutation = op.kind() == Operation::kMutation;
    auto done = std::make_shared<bool>(false);
    return [this, root, mutation, done](const Context& c) -> std::optional<Response> {
      if (*done) return std::nullopt;
      *done = true;
      if (!root) {
        c.Error("schema does not support this operation");
        return DataResponse(Null(), c);
      }
      Output result = Run(*this, c).Root(c, *root, !mutation);
      return DataResponse(result, c);
    };
  }

  // A subscription: its one root field is resolved now, so that it is set up
  // before the first event is asked for.
  const Definition* root = schema_->subscription();
  auto fields = std::make_shared<std::vector<CollectedField>>(
      root ? op.Collect(op.selection_set(), *root) : std::vector<CollectedField>{});
  if (fields->size() != 1) {
    ctx.Error("must subscribe to exactly one stream");
    return nullptr;
  }
  const CollectedField& cf = fields->front();
  PathNode node{nullptr, cf.alias()};
  Context fctx = ctx.With(&node);
  const FieldDefinition* def = root->GetField(cf.name());
  auto it = subscriptions_.find(cf.name());
  if (!def || it == subscriptions_.end()) {
    fctx.Error("no resolver for subscription field \"" + std::string(cf.name()) + "\"");
    return nullptr;
  }
  EventSource source;
  try {
    RawValue args = ArgumentValues(cf.field->arguments, def->arguments, op.variables);
    auto got = it->second(ResolveParams{fctx, RawValue::Null(), args, cf});
    if (!got) {
      fctx.Error(got.error());
      return nullptr;
    }
    source = std::move(*got);
    ctx.operation()->on_ready = source.on_ready;
  } catch (...) {
    fctx.Recover(std::current_exception());
    return nullptr;
  }
  return
      [this, fields, def, source = std::move(source)](const Context& c) -> std::optional<Response> {
        std::optional<Event> event = source.next(c.stop());
        if (!event) return std::nullopt;
        return ShareEvent(c, event->key, [&] {
          const CollectedField& f = fields->front();
          auto set = std::make_shared<FieldSet>(std::vector<std::string>{std::string(f.alias())});
          PathNode at{nullptr, f.alias()};
          Context ec = c.With(&at);
          Output value;
          try {
            value = Run(*this, c).Complete(ec, def->type, f, *event->value);
          } catch (...) {
            ec.Recover(std::current_exception());
            value = Null();
          }
          if (IsNull(value) && def->type->non_null) return DataResponse(Null(), c);
          set->Set(0, value);
          return DataResponse(set, c);
        });
      };
}

}  // namespace graphql
