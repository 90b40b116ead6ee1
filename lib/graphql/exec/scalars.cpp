#include "graphql/exec/scalars.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/strings.h"

namespace gqlserver {

using K = RawValue::Kind;

namespace {

std::string FixedShortest(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Decoded<std::string> ReadText(const Context& ctx, const RawValue& v, bool id) {
  switch (v.kind) {
    case K::kString:
    case K::kEnum:
    case K::kNumber:
      return v.text;
    case K::kInt:
      return std::to_string(v.integer);
    case K::kFloat: {
      if (!id) return FixedShortest(v.number);
      char buf[400];
      int n = std::snprintf(buf, sizeof buf, "%f", v.number);
      return std::string(buf, static_cast<size_t>(n));
    }
    case K::kBool:
      return std::string(v.boolean ? "true" : "false");
    case K::kNull:
      return std::string("null");
    default:
      return std::unexpected(ErrorAt(ctx, std::string(KindName(v)) + " is not a string"));
  }
}

// A number written as text: an optional sign, decimal digits with an
// optional point and exponent, a hexadecimal mantissa with its binary
// exponent, or inf, infinity or nan in any letter case.
Decoded<double> ParseFloat(const Context& ctx, const std::string& s) {
  auto syntax = [&] { return std::unexpected(ErrorAt(ctx, "parsing " + s + ": invalid syntax")); };
  // strtod also takes leading spaces and stops early; the text must be a
  // number and nothing else.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return syntax();
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return syntax();
  // strtod also reads "nan(...)" and a hexadecimal mantissa without its
  // binary exponent, which are not numbers here.
  const std::string_view digits = std::string_view(s).substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
  if (digits.find('(') != std::string_view::npos) return syntax();
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
      digits.find_first_of("pP") == std::string_view::npos) {
    return syntax();
  }
  if (errno == ERANGE && std::isinf(d)) {
    return std::unexpected(ErrorAt(ctx, "parsing " + s + ": value out of range"));
  }
  return d;
}

}  // namespace

Decoded<std::string> UnmarshalID(const Context& ctx, const RawValue& v) {
  return ReadText(ctx, v, true);
}

Decoded<std::string> UnmarshalString(const Context& ctx, const RawValue& v) {
  return ReadText(ctx, v, false);
}

Decoded<double> UnmarshalFloat(const Context& ctx, const RawValue& v) {
  switch (v.kind) {
    case K::kFloat:
      return v.number;
    case K::kInt:
      return static_cast<double>(v.integer);
    case K::kString:
    case K::kNumber:
      return ParseFloat(ctx, v.text);
    default:
      return std::unexpected(ErrorAt(ctx, std::string(KindName(v)) + " is not an float"));
  }
}

Decoded<int32_t> UnmarshalInt(const Context& ctx, const RawValue& v) {
  auto range = [&](std::string text) {
    return std::unexpected(ErrorAt(ctx, "parsing " + text + ": value out of range"));
  };
  switch (v.kind) {
    case K::kInt:
      if (v.integer < INT32_MIN || v.integer > INT32_MAX) return range(std::to_string(v.integer));
      return static_cast<int32_t>(v.integer);
    case K::kString:
    case K::kNumber: {
      // Variables inside lists and input objects keep a number as written
      // ("7", "7.0", "7e0"); validation let only whole numbers through.
      const std::string& s = v.text;
      int64_t n = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      if (ec == std::errc() && p == s.data() + s.size()) {
        if (n < INT32_MIN || n > INT32_MAX) return range(s);
        return static_cast<int32_t>(n);
      }
      auto d = ParseFloat(ctx, s);
      if (!d || std::trunc(*d) != *d) {
        return std::unexpected(ErrorAt(ctx, "parsing " + s + ": invalid syntax"));
      }
      if (*d < INT32_MIN || *d > INT32_MAX) return range(s);
      return static_cast<int32_t>(*d);
    }
    default:
      return std::unexpected(ErrorAt(ctx, std::string(KindName(v)) + " is not an int"));
  }
}

Decoded<bool> UnmarshalBoolean(const Context& ctx, const RawValue& v) {
  switch (v.kind) {
    case K::kBool:
      return v.boolean;
    case K::kString:
      return base::Lower(v.text) == "true";
    default:
      return std::unexpected(ErrorAt(ctx, std::string(KindName(v)) + " is not a bool"));
  }
}

std::string NullableForm(std::string why) {
  for (std::string_view from : {"non-null ", "a non-null "}) {
    if (why.starts_with(from)) {
      return why.replace(0, from.size(), from.size() == 9 ? "nullable " : "a nullable ");
    }
  }
  return why;
}

}  // namespace gqlserver
