// The enums of a schema as a program holds them: a C++ `enum class` whose
// enumerators are the enum type's values in schema order, with a name table
// found by argument-dependent lookup:
//
//   enum class Shade { kLight, kDark };
//   inline constexpr std::string_view kShadeNames[] = {"LIGHT", "DARK"};
//   inline constexpr EnumType kShadeType{"Shade", kShadeNames};
//   constexpr const EnumType& EnumTypeOf(Shade) { return kShadeType; }
//
// So a value outside the enum cannot be written by name; one made by a cast
// is refused where it is written (a field error, as result coercion has it).
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "graphql/value.h"

namespace gqlserver {

// An enum type of the schema: its name and values, in schema order.
struct EnumType {
  std::string_view name;
  std::span<const std::string_view> values;
};

template <typename E>
concept SchemaEnum = std::is_enum_v<E> && requires(E e) {
  { EnumTypeOf(e) } -> std::same_as<const EnumType&>;
};

template <SchemaEnum E>
constexpr const EnumType& EnumTypeOf() {
  return EnumTypeOf(E{});
}

// The name of `e` in the schema; none for a value outside the enum.
template <SchemaEnum E>
constexpr std::optional<std::string_view> EnumName(E e) {
  const auto i = static_cast<std::underlying_type_t<E>>(e);
  const auto values = EnumTypeOf<E>().values;
  if (i < 0 || static_cast<size_t>(i) >= values.size()) return std::nullopt;
  return values[static_cast<size_t>(i)];
}

// The value named `name`; none when the enum has no such value.
template <SchemaEnum E>
constexpr std::optional<E> EnumValue(std::string_view name) {
  const auto values = EnumTypeOf<E>().values;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The value a request names (as an enum literal or, from variables, a
// string); any other name is refused.
template <SchemaEnum E>
base::Expected<E> ParseEnum(const RawValue& v) {
  if (v.kind != RawValue::Kind::kString && v.kind != RawValue::Kind::kEnum) {
    return base::Fail("enums must be strings");
  }
  if (auto e = EnumValue<E>(v.text)) return *e;
  return base::Fail(v.text + " is not a valid " + std::string(EnumTypeOf<E>().name));
}

}  // namespace gqlserver
