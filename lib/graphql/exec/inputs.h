// What a program's argument and input decoders are made of, one template per
// way a value is read: an input object's keys into its record (Key,
// DecodeInput), a nullable input object (OptionalRecord), and the argument
// def of a root field's argument (Arg).
#pragma once

#include <any>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graphql/exec/execution.h"
#include "graphql/value.h"

namespace gqlserver {

// One key of an input object and how it fills the record.
template <typename R>
struct InputKey {
  std::string_view key;
  std::optional<ResponseError> (*decode)(const Context& ctx, const RawValue& v, R& record);
};

template <typename R, auto kMember, auto kReader>
InputKey<R> Key(std::string_view key) {
  return {key,
          [](const Context& ctx, const RawValue& v, R& record) -> std::optional<ResponseError> {
            auto r = kReader(ctx, v);
            if (!r) return std::move(r.error());
            record.*kMember = std::move(*r);
            return std::nullopt;
          }};
}

// Reads the keys in the input type's order; keys it does not declare are
// never looked at. Validation guarantees a map; anything else is fatal.
template <typename R>
Decoded<R> DecodeInput(const Context& ctx, const RawValue& v, std::string_view type,
                       std::initializer_list<InputKey<R>> keys) {
  if (v.kind != RawValue::Kind::kObject) {
    Fatal("cannot decode " + std::string(type) + " from " + std::string(KindName(v)));
  }
  R record{};
  for (const InputKey<R>& k : keys) {
    const RawValue* given = v.Get(k.key);
    if (given == nullptr) continue;
    PathNode node;
    node.parent = ctx.node();
    node.key = k.key;
    if (auto err = k.decode(ctx.With(&node), *given, record)) return std::unexpected(*err);
  }
  return record;
}

template <auto kDecode>
Decoded<AnyValue> AsAny(const Context& ctx, const RawValue& v) {
  auto r = kDecode(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

// A nullable input object: null is an empty reference.
template <typename R, auto kDecode>
Decoded<std::shared_ptr<R>> OptionalRecord(const Context& ctx, const RawValue& v) {
  if (v.IsNull()) return std::shared_ptr<R>();
  auto r = kDecode(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::make_shared<R>(std::move(*r));
}

template <typename T>
std::any Zero() {
  return std::any(T{});
}

template <typename T, auto kDecode>
ArgDef Arg(std::string_view name) {
  return {name, &AsAny<kDecode>, &Zero<T>};
}

}  // namespace gqlserver
