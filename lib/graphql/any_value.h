// The value a resolver step gives: a std::any that is only moved.
//
// base::Expected<AnyValue> cannot be compiled by clang with g++ 12's
// <expected>: std::any is constructible from anything copyable, so asking
// whether the expected is copyable asks whether std::any is constructible
// from it, which asks the first question again. AnyValue breaks the circle:
// it is made from any value but an expected, and it is not copyable, so
// std::any never holds one (copying it into a std::any copies its value).
#pragma once

#include <any>
#include <expected>
#include <type_traits>
#include <utility>

namespace gqlserver {

namespace internal {
template <typename T>
inline constexpr bool kIsExpected = false;
template <typename T, typename E>
inline constexpr bool kIsExpected<std::expected<T, E>> = true;
}  // namespace internal

class AnyValue : public std::any {
 public:
  AnyValue() = default;
  AnyValue(AnyValue&&) noexcept = default;
  AnyValue& operator=(AnyValue&&) noexcept = default;
  AnyValue(const AnyValue&) = delete;
  AnyValue& operator=(const AnyValue&) = delete;

  // A std::any is taken as it is; any other value is held.
  template <typename T>
    requires(!internal::kIsExpected<std::remove_cvref_t<T>> &&
             !std::is_same_v<std::remove_cvref_t<T>, AnyValue>)
  AnyValue(T&& v)  // NOLINT(google-explicit-constructor): a resolver returns its value
      : std::any(Hold(std::forward<T>(v))) {}

 private:
  template <typename T>
  static std::any Hold(T&& v) {
    if constexpr (std::is_same_v<std::remove_cvref_t<T>, std::any>) {
      return std::forward<T>(v);
    } else {
      return std::any(std::forward<T>(v));
    }
  }
};

}  // namespace gqlserver
