// What the generated argument and input decoders (decoders.cpp) are made
// of: one template per way a value is read.
#pragma once

#include <any>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/graphql/decode.h"
#include "internal/graphql/marshal.h"

namespace quorvel::graphql::decoding {

// One key of an input object and how it fills the record.
template <typename R>
struct InputKey {
  std::string_view key;
  std::optional<FieldError> (*decode)(const Context& ctx, const model::Value& v, R& record);
};

template <typename R, auto kMember, auto kReader>
InputKey<R> Key(std::string_view key) {
  return {key,
          [](const Context& ctx, const model::Value& v, R& record) -> std::optional<FieldError> {
            auto r = kReader(ctx, v);
            if (!r) return std::move(r.error());
            record.*kMember = std::move(*r);
            return std::nullopt;
          }};
}

// Reads the keys in the input type's order; keys it does not declare are
// never looked at. Validation guarantees a map; anything else is fatal.
template <typename R>
Decoded<R> DecodeInput(const Context& ctx, const model::Value& v, std::string_view type,
                       std::initializer_list<InputKey<R>> keys) {
  if (v.kind != model::Value::Kind::kObject) {
    Fatal("cannot decode " + std::string(type) + " from " + std::string(model::TypeName(v)));
  }
  R record{};
  for (const InputKey<R>& k : keys) {
    const model::Value* given = v.Get(k.key);
    if (given == nullptr) continue;
    PathNode node;
    node.parent = ctx.node();
    node.key = k.key;
    if (auto err = k.decode(ctx.With(&node), *given, record)) return std::unexpected(*err);
  }
  return record;
}

template <auto kDecode>
Decoded<std::any> AsAny(const Context& ctx, const model::Value& v) {
  auto r = kDecode(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

// A nullable input object: null is an empty reference.
template <typename R, auto kDecode>
Decoded<std::shared_ptr<R>> OptionalRecord(const Context& ctx, const model::Value& v) {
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

}  // namespace quorvel::graphql::decoding
