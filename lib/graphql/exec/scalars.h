// The standard scalars (Int, Float, String, Boolean, ID) and enums, with
// their nullable and list forms: how a member of each C++ type is written
// and checked against its field, and how an argument or input value of each
// schema type is read from the request. A program adds only its own scalars.
//
//   schema type   C++ type                     reader
//   Int           int32_t                      UnmarshalInt
//   Float         double                       UnmarshalFloat
//   String, ID    std::string                  UnmarshalString, UnmarshalID
//   Boolean       bool                         UnmarshalBoolean
//   an enum       its enum class (enum.h)      UnmarshalEnum<E>
//   nullable T    std::optional<T>             UnmarshalOptional<reader of T>
//   [T]           std::vector<T>               UnmarshalList<reader of T>
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graphql/exec/enum.h"
#include "graphql/exec/marshal.h"
#include "graphql/json.h"
#include "graphql/value.h"

namespace gqlserver {

// ---------------------------------------------------------------------------
// Readers. Each reports its error at the path of the context it is given.

// ID and String: text, a JSON number as written, an integer in decimal, a
// float (ID: six decimals; String: the shortest fixed form), true or false,
// null as "null"; lists, maps and uploads are no string.
Decoded<std::string> UnmarshalID(const Context& ctx, const RawValue& v);
Decoded<std::string> UnmarshalString(const Context& ctx, const RawValue& v);
// A float, an integer, or text holding a number (inf and nan included).
Decoded<double> UnmarshalFloat(const Context& ctx, const RawValue& v);
// An integer within 32 bits, or text holding one.
Decoded<int32_t> UnmarshalInt(const Context& ctx, const RawValue& v);
// A truth value, or text that is "true" in any letter case.
Decoded<bool> UnmarshalBoolean(const Context& ctx, const RawValue& v);

template <SchemaEnum E>
Decoded<E> UnmarshalEnum(const Context& ctx, const RawValue& v) {
  auto e = ParseEnum<E>(v);
  if (!e) return std::unexpected(ErrorAt(ctx, e.error()));
  return *e;
}

// What reader kRead gives.
template <auto kRead>
using ReadType =
    typename std::invoke_result_t<decltype(kRead), const Context&, const RawValue&>::value_type;

// A nullable value: null is none, anything else is read by kRead.
template <auto kRead>
Decoded<std::optional<ReadType<kRead>>> UnmarshalOptional(const Context& ctx, const RawValue& v) {
  if (v.IsNull()) return std::optional<ReadType<kRead>>();
  auto r = kRead(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<ReadType<kRead>>(std::move(*r));
}

// A list, each entry read by kRead under its index; a value that is not a
// list is a list of that one value, as input coercion has it.
template <auto kRead>
Decoded<std::vector<ReadType<kRead>>> UnmarshalList(const Context& ctx, const RawValue& v) {
  std::vector<ReadType<kRead>> out;
  if (v.kind != RawValue::Kind::kList) {
    auto r = kRead(ctx, v);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
    return out;
  }
  out.reserve(v.list.size());
  for (size_t i = 0; i < v.list.size(); ++i) {
    PathNode node;
    node.parent = ctx.node();
    node.index = static_cast<int64_t>(i);
    node.position = static_cast<uint32_t>(i);
    auto r = kRead(ctx.With(&node), v.list[i]);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writers

template <>
struct Marshal<int32_t> {
  static bool Write(ExecutionContext&, const Context&, Out& out, const Selections&, int32_t v,
                    const TypeRef&) {
    out.buf += std::to_string(v);
    return true;
  }
};

// A value outside the enum (made by a cast) is null with a field error.
template <SchemaEnum E>
struct Marshal<E> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections&, E v,
                    const TypeRef&) {
    const std::optional<std::string_view> name = EnumName(v);
    if (!name) {
      ec.Errorf(ctx, std::string(EnumTypeOf<E>().name) + " cannot represent value " +
                         std::to_string(static_cast<std::underlying_type_t<E>>(v)));
      out.buf += "null";
      return false;
    }
    AppendJsonString(out.buf, *name);
    return true;
  }
};

// A nullable value: none is null without an error.
template <typename T>
struct Marshal<std::optional<T>> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::optional<T>& v, const TypeRef& type) {
    if (!v) {
      out.buf += "null";
      return false;
    }
    return Marshal<T>::Write(ec, ctx, out, sels, *v, type);
  }
};

// A list of scalars or enums, each entry under a field context of its own
// (the path of a float's error names it); a null in a list of non-null
// entries makes the list null.
template <typename T>
struct Marshal<std::vector<T>> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::vector<T>& items, const TypeRef& type) {
    const size_t start = out.buf.size();
    out.buf += '[';
    FieldContext entry = ListEntryContext(ec, ctx, type);
    const Context c = ctx.With(&entry);
    bool has_null = false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out.buf += ',';
      entry.index = static_cast<int64_t>(i);
      entry.position = static_cast<uint32_t>(i);
      if (!Marshal<T>::Write(ec, c, out, sels, items[i], type)) has_null = true;
    }
    out.buf += ']';
    if (type.elem_non_null && has_null) {
      out.NullFrom(start);
      return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Shapes

// What a member holds ("non-null Float", "a non-null list") in its nullable form.
std::string NullableForm(std::string why);

template <>
struct Shape<int32_t> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckNamed(b, t, {"Int"}, true);
  }
};

// The schema's enum type must have the table's values, in its order.
std::optional<std::string> CheckEnum(const Bindings& b, const Type& t, const EnumType& type);

template <SchemaEnum E>
struct Shape<E> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckEnum(b, t, EnumTypeOf<E>());
  }
};

// A nullable field of what T holds.
template <typename T>
struct Shape<std::optional<T>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    Type non_null = t;
    non_null.non_null = true;
    if (!t.non_null && !Shape<T>::Check(b, non_null)) return std::nullopt;
    // What T holds, checked against no type, said of its nullable form.
    return NullableForm(Shape<T>::Check(b, Type{}).value_or("a nullable value"));
  }
};

// A non-null list of what T holds.
template <typename T>
struct Shape<std::vector<T>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    if (!t.IsList() || !t.non_null) return "a non-null list";
    return Shape<T>::Check(b, *t.elem);
  }
};

}  // namespace gqlserver
