// Root fields: what binds each to a resolver operation of a program (its
// arguments, its schema directive, the call and the writing of its result),
// the one chain they all run, and subscription streams. The templates make a
// binding from a pointer to the operation; the root object the operations are
// reached from is the executable schema's, passed as a pointer of unnamed
// type and cast back by the binding that knows it.
#pragma once

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "base/channel.h"
#include "graphql/exec/marshal.h"
#include "graphql/shared_payloads.h"

namespace gqlserver {

// The events of a subscription: `next` takes the next one, or none when the
// stream has ended, and `write` writes an event taken; `on_ready` calls its
// argument once, from any thread, when `next` would not wait, so that no
// thread need wait for the events. An event is the object its source sent,
// which names it to the subscriptions sharing its response.
struct EventReader {
  std::function<std::optional<std::shared_ptr<void>>(const Context& ctx)> next;
  std::function<Out(const Context& ctx, const std::shared_ptr<void>& event)> write;
  std::function<void(std::function<void()> ready)> on_ready;
  // The key that shares an event's response (see shared_payloads.h); unset:
  // the event itself.
  std::function<EventKey(const std::shared_ptr<void>& event)> key;
};

// A stream of subscription events that the resolver fills and closes.
template <typename T>
using Stream = std::shared_ptr<base::Channel<T>>;

// What serves one root field: a resolver operation, named by "Root.field".
// Its parameters and result are checked against the schema field when the
// bindings are made.
struct RootBinding {
  std::string_view key;
  // Calls the resolver operation with the decoded arguments.
  base::Expected<AnyValue> (*call)(void* root, const Context& ctx, const Args& args);
  // The operation's parameters after the context, in order.
  std::vector<const std::type_info*> params;
  // Why the operation's result cannot serve a field of schema type `t`.
  std::optional<std::string> (*check)(const Bindings& b, const Type& t);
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

// A root field of the schema with its binding.
struct RootField {
  std::string_view object;  // "Query", "Mutation", "Subscription"
  std::string_view name;
  TypeRef type;
  std::vector<ArgDef> args;  // the schema's, in its order
  int directive = 0;         // the program's schema directive (BindHooks), 0 for none
  std::string_view literal;  // the role of @hasRole, the eventName of @trackOperation
  const RootBinding* binding = nullptr;
};

// ---------------------------------------------------------------------------
// Bindings of resolver operations.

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
    AppendJsonString(out.buf, alias);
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

// The name of a record's type as errors give it: its innermost namespace and
// its own name, joined by a dot.
std::string ShortTypeName(const std::type_info& type);

// The name of a result's model type, as directive errors give it.
template <typename T>
std::string ModelName() {
  if constexpr (StreamOf<T>::value) {
    return "<-chan " + ModelName<std::shared_ptr<typename StreamOf<T>::Event>>();
  } else if constexpr (requires { typename T::value_type::element_type; }) {
    return "[]" + ModelName<typename T::value_type>();
  } else if constexpr (requires { typename T::value_type::value_type::element_type; }) {
    return ModelName<typename T::value_type>();  // an optional list
  } else if constexpr (requires { typename T::element_type; }) {
    using R = typename T::element_type;
    std::string name = ShortTypeName(typeid(R));
    return kIsAbstract<R> ? name : "*" + name;
  } else {
    return TypeNameOf(typeid(T));  // a scalar or an enum, or a list of them
  }
}

// The operation's traits: its result and parameters.
template <typename M>
struct OperationTraits;
template <typename C, typename T, typename... A>
struct OperationTraits<base::Expected<T> (C::*)(const Context&, A...)> {
  using Value = T;
  using Params = std::tuple<std::remove_cvref_t<A>...>;
};
// The root object a resolver getter belongs to.
template <typename M>
struct RootOf;
template <typename R, typename G>
struct RootOf<G (R::*)()> {
  using Type = R;
};

template <auto kResolver, auto kOperation, size_t... I>
base::Expected<AnyValue> Call(void* root, const Context& ctx, const Args& args,
                              std::index_sequence<I...>) {
  using Root = typename RootOf<decltype(kResolver)>::Type;
  using Params = typename OperationTraits<decltype(kOperation)>::Params;
  auto resolver = (static_cast<Root*>(root)->*kResolver)();
  auto r = ((*resolver).*kOperation)(ctx, Arg<std::tuple_element_t<I, Params>>(args, I)...);
  if (!r) return base::Fail(r.error());
  return std::any(std::move(*r));
}

// The binding of root field `key` to operation kOperation of the resolver
// that getter kResolver of the root object hands out.
template <auto kResolver, auto kOperation>
RootBinding Resolves(std::string_view key) {
  using Op = OperationTraits<decltype(kOperation)>;
  using T = typename Op::Value;
  using Params = typename Op::Params;
  constexpr size_t kParams = std::tuple_size_v<Params>;
  RootBinding b;
  b.key = key;
  b.call = [](void* root, const Context& ctx, const Args& args) {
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

// ---------------------------------------------------------------------------

// Resolves a query or mutation root field into `out`; false when it wrote null.
bool ResolveRootField(ExecutionContext& ec, const Context& ctx, Out& out, const RootField& rf,
                      const CollectedField& field, uint32_t position);
// Starts a subscription root field; none after recording an error.
std::optional<EventReader> ResolveSubscriptionField(ExecutionContext& ec, const Context& ctx,
                                                    const RootField& rf,
                                                    const CollectedField& field);

}  // namespace gqlserver
