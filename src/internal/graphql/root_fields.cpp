#include "internal/graphql/root_fields.h"

#include <condition_variable>
#include <mutex>
#include <tuple>
#include <utility>

namespace quorvel::graphql {

namespace {

// Argument i as the resolver operation takes it. The bindings check the
// decoders against the operations' parameters; a decoded value of another
// type is still caught here and reported as fatal, never read as the wrong
// type.
template <typename T>
const T& Arg(const Args& args, size_t i) {
  const T* v = i < args.size() ? std::any_cast<T>(&args[i].second) : nullptr;
  if (v == nullptr) {
    Fatal("argument " + std::to_string(i) + " is " +
          (i < args.size() ? TypeNameOf(args[i].second.type()) : std::string("missing")) +
          ", should be " + TypeNameOf(typeid(T)));
  }
  return *v;
}

template <typename E>
EventReader MakeReader(ExecutionContext& ec, const CollectedField& field, const TypeRef& type,
                       const std::any& value) {
  const auto* given = std::any_cast<Stream<std::shared_ptr<E>>>(&value);
  if (given == nullptr) Fatal("unexpected type " + TypeNameOf(value.type()) + " from resolver");
  auto stream = *given;
  const std::string_view alias = field.alias();
  const Selections* sels = &field.selections;
  ExecutionContext* exec = &ec;
  EventReader reader;
  reader.on_ready = [stream](std::function<void()> ready) {
    // No stream is never ready: the subscription ends with its context.
    if (stream) stream->OnReady(std::move(ready));
  };
  reader.next = [stream](const Context& ctx) -> std::optional<std::shared_ptr<void>> {
    std::optional<std::shared_ptr<E>> event;
    if (stream) {
      event = stream->Receive(ctx.stop());
    } else {
      // No stream: nothing ever arrives; the subscription ends with its context.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, ctx.stop(), [] { return false; });
    }
    if (!event || ctx.stop().stop_requested()) return std::nullopt;
    return std::shared_ptr<void>(std::move(*event));
  };
  reader.write = [alias, sels, exec, type](const Context& ctx, const std::shared_ptr<void>& event) {
    Out out;
    out.buf += '{';
    AppendQuoted(out.buf, alias);
    out.buf += ':';
    // The event is written outside every field: its errors' paths begin
    // below the root field.
    Context event_ctx = ctx.With(nullptr);
    WriteRef(*exec, event_ctx, out, *sels, std::static_pointer_cast<E>(event), type, true);
    out.buf += '}';
    return out;
  };
  return reader;
}

template <typename T>
struct StreamOf {
  static constexpr bool value = false;
};
template <typename E>
struct StreamOf<Stream<std::shared_ptr<E>>> {
  static constexpr bool value = true;
  using Event = E;
};

// The name of a result's model type, as directive errors give it.
template <typename T>
std::string ModelName() {
  if constexpr (StreamOf<T>::value) {
    return "<-chan " + ModelName<std::shared_ptr<typename StreamOf<T>::Event>>();
  } else if constexpr (requires { typename T::value_type::element_type; }) {
    return "[]" + ModelName<typename T::value_type>();
  } else if constexpr (requires { typename T::value_type::value_type::element_type; }) {
    return ModelName<typename T::value_type>();  // an optional list
  } else {
    using R = typename T::element_type;
    std::string name = TypeNameOf(typeid(R));
    name = "model." + name.substr(name.rfind(':') + 1);
    return kIsAbstract<R> ? name : "*" + name;
  }
}

// The operation's traits: its resolver class, its result and parameters.
template <typename M>
struct Operation;
template <typename C, typename T, typename... A>
struct Operation<Result<T> (C::*)(const Context&, A...)> {
  using Value = T;
  using Params = std::tuple<std::remove_cvref_t<A>...>;
};

template <auto kResolver, auto kOperation, size_t... I>
Result<std::any> Call(ResolverRoot& root, const Context& ctx, const Args& args,
                      std::index_sequence<I...>) {
  using Params = typename Operation<decltype(kOperation)>::Params;
  auto resolver = (root.*kResolver)();
  auto r = ((*resolver).*kOperation)(ctx, Arg<std::tuple_element_t<I, Params>>(args, I)...);
  if (!r) return base::Fail(r.error());
  return std::any(std::move(*r));
}

// The binding of root field `key` to operation kOperation of the resolver
// that kResolver hands out.
template <auto kResolver, auto kOperation>
RootBinding Resolves(std::string_view key) {
  using Op = Operation<decltype(kOperation)>;
  using T = typename Op::Value;
  using Params = typename Op::Params;
  constexpr size_t kParams = std::tuple_size_v<Params>;
  RootBinding b;
  b.key = key;
  b.call = [](ResolverRoot& root, const Context& ctx, const Args& args) {
    return Call<kResolver, kOperation>(root, ctx, args, std::make_index_sequence<kParams>());
  };
  [&]<size_t... I>(std::index_sequence<I...>) {
    b.params = {&typeid(std::tuple_element_t<I, Params>)...};
  }(std::make_index_sequence<kParams>());
  b.model_type = &typeid(T);
  b.model_type_name = ModelName<T>();
  if constexpr (StreamOf<T>::value) {
    using E = typename StreamOf<T>::Event;
    b.stream = true;
    b.check = &Shape<std::shared_ptr<E>>::Check;
    b.reader = [](ExecutionContext& ec, const CollectedField& field, const TypeRef& type,
                  const std::any& v) { return MakeReader<E>(ec, field, type, v); };
  } else {
    b.check = &Shape<T>::Check;
    b.write = &WriteAny<T>;
  }
  return b;
}

// One row per root field, generated from the schema.
std::vector<RootBinding> MakeRootBindings() {
  return {
#include "internal/graphql/root_bindings.inc"
  };
}

// The schema directive around the resolver step; its literal is decoded
// before the directive root is consulted.
Result<std::any> ApplyDirective(const ExecutionContext& ec, const RootField& rf, const Context& ctx,
                                const Resolver& next) {
  if (rf.directive == SchemaDirective::kNone) return next(ctx);
  Result<std::any> r = CallDirective(DirectivesOf(ec.schema), rf.directive, rf.literal, ctx, next);
  if (!r || !r->has_value() || r->type() == *rf.binding->model_type) return r;
  return base::Fail("unexpected type " + TypeNameOf(r->type()) + " from directive, should be " +
                    rf.binding->model_type_name);
}

// The field context of a root field with its decoded arguments; false after
// recording the decoding's error.
bool PrepareRootField(ExecutionContext& ec, const Context& ctx, FieldContext& fc,
                      const RootField& rf, const CollectedField& field, uint32_t position) {
  fc.parent = ctx.node();
  fc.key = field.alias();
  fc.position = position;
  fc.object = rf.object;
  fc.field = &field;
  fc.is_method = true;
  fc.is_resolver = true;
  fc.result_type = rf.type.name;
  fc.bindings = ec.bindings;
  if (rf.args.empty()) return true;
  Context fctx = ctx.With(&fc);
  bool decoded = false;
  Guard(ec, fctx, [&] {
    Decoded<Args> args = DecodeArgs(fctx, rf.args, ec.ArgumentsOf(field));
    if (!args) {
      ec.Error(fctx, std::move(args.error()));
      return;
    }
    fc.args = std::move(*args);
    decoded = true;
  });
  return decoded;
}

// The resolver step through the field middleware; none after an error.
std::optional<std::any> CallResolver(ExecutionContext& ec, Context& current, FieldContext& fc,
                                     const RootField& rf) {
  ResolverRoot& root = ResolversOf(ec.schema);
  Resolver step = [&](const Context& c) -> Result<std::any> {
    current = c;
    return rf.binding->call(root, c, fc.args);
  };
  return ec.FieldMiddleware(current, std::any(),
                            [&](const Context& c) { return ApplyDirective(ec, rf, c, step); });
}

}  // namespace

std::span<const RootBinding> RootBindings() {
  static const auto* bindings = new std::vector<RootBinding>(MakeRootBindings());
  return *bindings;
}

bool ResolveRootField(ExecutionContext& ec, const Context& ctx, Out& out, const RootField& rf,
                      const CollectedField& field, uint32_t position) {
  FieldContext fc;
  const size_t start = out.buf.size();
  if (!PrepareRootField(ec, ctx, fc, rf, field, position)) {
    out.buf += "null";
    return false;
  }
  Context current = ctx.With(&fc);
  bool nonnull = false;
  bool ok = Guard(ec, current, [&] {
    std::optional<std::any> value = CallResolver(ec, current, fc, rf);
    if (!value) {
      if (rf.type.non_null) NullError(ec, current, kMustNotBeNull);
      out.buf += "null";
      return;
    }
    fc.result = *value;
    nonnull = rf.binding->write(ec, current, out, field.selections, *value, rf.type);
  });
  if (!ok) {
    out.NullFrom(start);
    return false;
  }
  return nonnull;
}

std::optional<EventReader> ResolveSubscriptionField(ExecutionContext& ec, const Context& ctx,
                                                    const RootField& rf,
                                                    const CollectedField& field) {
  FieldContext fc;
  if (!PrepareRootField(ec, ctx, fc, rf, field, 0)) return std::nullopt;
  Context current = ctx.With(&fc);
  std::optional<EventReader> reader;
  Guard(ec, current, [&] {
    std::optional<std::any> value = CallResolver(ec, current, fc, rf);
    if (!value) {
      NullError(ec, current, kMustNotBeNull);
      return;
    }
    if (value->type() != *rf.binding->model_type) {
      Fatal("unexpected type " + TypeNameOf(value->type()) + " from resolver");
    }
    reader = rf.binding->reader(ec, field, rf.type, *value);
  });
  return reader;
}

}  // namespace quorvel::graphql
