#include "internal/graphql/scalars.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvel::graphql {

using model::Value;

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void AppendTime(std::string& out, const model::Time& t) {
  int64_t local = t.UnixSeconds + t.OffsetSeconds;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "\"%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                        static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  out.append(buf, static_cast<size_t>(n));
  if (t.Nanos != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09d", t.Nanos);
    std::string_view frac(buf, static_cast<size_t>(n));
    while (frac.back() == '0') frac.remove_suffix(1);
    out += frac;
  }
  if (t.OffsetSeconds == 0) {
    out += "Z\"";
    return;
  }
  int off = t.OffsetSeconds / 60;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d\"", off < 0 ? '-' : '+', std::abs(off) / 60,
                    std::abs(off) % 60);
  out.append(buf, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------

namespace {

std::string FixedShortest(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Decoded<std::string> ReadText(const Context& ctx, const Value& v, bool id) {
  switch (v.kind) {
    case Value::Kind::kString:
    case Value::Kind::kEnum:
    case Value::Kind::kNumber:
      return v.text;
    case Value::Kind::kInt:
      return std::to_string(v.integer);
    case Value::Kind::kFloat: {
      if (!id) return FixedShortest(v.number);
      char buf[400];
      int n = std::snprintf(buf, sizeof buf, "%f", v.number);
      return std::string(buf, static_cast<size_t>(n));
    }
    case Value::Kind::kBool:
      return std::string(v.boolean ? "true" : "false");
    case Value::Kind::kNull:
      return std::string("null");
    default:
      return std::unexpected(ErrorAt(ctx, std::string(model::TypeName(v)) + " is not a string"));
  }
}

}  // namespace

Decoded<std::string> UnmarshalID(const Context& ctx, const Value& v) {
  return ReadText(ctx, v, true);
}

Decoded<std::string> UnmarshalString(const Context& ctx, const Value& v) {
  return ReadText(ctx, v, false);
}

Decoded<std::optional<std::string>> UnmarshalOptionalID(const Context& ctx, const Value& v) {
  if (v.IsNull()) return std::optional<std::string>();
  auto r = ReadText(ctx, v, true);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Decoded<std::optional<std::string>> UnmarshalOptionalString(const Context& ctx, const Value& v) {
  if (v.IsNull()) return std::optional<std::string>();
  auto r = ReadText(ctx, v, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Decoded<std::optional<double>> UnmarshalOptionalFloat(const Context& ctx, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      return std::optional<double>();
    case Value::Kind::kFloat:
      return std::optional<double>(v.number);
    case Value::Kind::kInt:
      return std::optional<double>(static_cast<double>(v.integer));
    case Value::Kind::kString:
    case Value::Kind::kNumber: {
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

Decoded<model::Upload> UnmarshalUpload(const Context& ctx, const Value& v) {
  if (v.kind != Value::Kind::kUpload || !v.upload) {
    return std::unexpected(ErrorAt(ctx, std::string(model::TypeName(v)) + " is not an Upload"));
  }
  return *v.upload;
}

}  // namespace quorvel::graphql
