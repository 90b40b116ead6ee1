#include "internal/graphql/scalars.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvel::graphql {

void AppendTime(std::string& out, const model::Time& t) {
  out += '"';
  out += t.RFC3339(/*fraction=*/true);
  out += '"';
}

// ---------------------------------------------------------------------------

namespace {

std::string FixedShortest(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Decoded<std::string> ReadText(const Context& ctx, const model::Value& v, bool id) {
  switch (v.kind) {
    case model::Value::Kind::kString:
    case model::Value::Kind::kEnum:
    case model::Value::Kind::kNumber:
      return v.text;
    case model::Value::Kind::kInt:
      return std::to_string(v.integer);
    case model::Value::Kind::kFloat: {
      if (!id) return FixedShortest(v.number);
      char buf[400];
      int n = std::snprintf(buf, sizeof buf, "%f", v.number);
      return std::string(buf, static_cast<size_t>(n));
    }
    case model::Value::Kind::kBool:
      return std::string(v.boolean ? "true" : "false");
    case model::Value::Kind::kNull:
      return std::string("null");
    default:
      return std::unexpected(ErrorAt(ctx, std::string(model::TypeName(v)) + " is not a string"));
  }
}

}  // namespace

Decoded<std::string> UnmarshalID(const Context& ctx, const model::Value& v) {
  return ReadText(ctx, v, true);
}

Decoded<std::string> UnmarshalString(const Context& ctx, const model::Value& v) {
  return ReadText(ctx, v, false);
}

Decoded<std::optional<std::string>> UnmarshalOptionalID(const Context& ctx, const model::Value& v) {
  if (v.IsNull()) return std::optional<std::string>();
  auto r = ReadText(ctx, v, true);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Decoded<std::optional<std::string>> UnmarshalOptionalString(const Context& ctx,
                                                            const model::Value& v) {
  if (v.IsNull()) return std::optional<std::string>();
  auto r = ReadText(ctx, v, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Decoded<std::optional<double>> UnmarshalOptionalFloat(const Context& ctx, const model::Value& v) {
  switch (v.kind) {
    case model::Value::Kind::kNull:
      return std::optional<double>();
    case model::Value::Kind::kFloat:
      return std::optional<double>(v.number);
    case model::Value::Kind::kInt:
      return std::optional<double>(static_cast<double>(v.integer));
    case model::Value::Kind::kString:
    case model::Value::Kind::kNumber: {
      const std::string& s = v.text;
      auto syntax = [&] {
        return std::unexpected(ErrorAt(ctx, "parsing " + s + ": invalid syntax"));
      };
      // strtod also takes leading spaces and stops early; the text must be a
      // number and nothing else.
      if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return syntax();
      errno = 0;
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size()) return syntax();
      // strtod also reads "nan(...)" and a hexadecimal mantissa without its
      // binary exponent, which are not numbers here.
      const std::string_view digits =
          std::string_view(s).substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
      if (digits.find('(') != std::string_view::npos) return syntax();
      if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
          digits.find_first_of("pP") == std::string_view::npos) {
        return syntax();
      }
      if (errno == ERANGE && std::isinf(d)) {
        return std::unexpected(ErrorAt(ctx, "parsing " + s + ": value out of range"));
      }
      return std::optional<double>(d);
    }
    default:
      return std::unexpected(ErrorAt(ctx, std::string(model::TypeName(v)) + " is not an float"));
  }
}

Decoded<model::Upload> UnmarshalUpload(const Context& ctx, const model::Value& v) {
  if (v.kind != model::Value::Kind::kUpload || !v.upload) {
    return std::unexpected(ErrorAt(ctx, std::string(model::TypeName(v)) + " is not an Upload"));
  }
  return *v.upload;
}

}  // namespace quorvel::graphql
