/*
 * Converts between Unix seconds with an offset and RFC 3339 text. Formatting adds the offset first
 * and splits the local time into date and clock; parsing reads the local fields and subtracts the
 * offset. The parser gathers failures in one flag and checks it before the date is converted.
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"

namespace base {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Counts from 0000-03-01, so that a leap day is the last of its year, in eras of 400 years or
  // 146097 days. For day 0, z is 719468: era 4, day 135080 of it, year 369, day 306, month index
  // 10. That is January 1, and January and February belong to the next civil year: 1600 + 369 + 1
  // = 1970.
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

// Plain division rounds toward zero, which would misplace times before 1970: second -1 must fall
// on day -1, leaving 86399, or 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Only ever clears ok, so calls can be chained and checked once at the end; the value means
// nothing after a failure.
int Digits(std::string_view s, size_t pos, size_t n, bool& ok) {
  int v = 0;
  if (pos + n > s.size()) {
    ok = false;
    return 0;
  }
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string Time::RFC3339(bool fraction) const {
  int64_t local = UnixSeconds + OffsetSeconds;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                        static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (fraction && Nanos != 0) {
    // Nine digits with the zeros at the end cut: 120000000 gives ".12". Nanos is not 0 here, so
    // the trimming stops before the point.
    n = std::snprintf(buf, sizeof buf, ".%09d", Nanos);
    std::string_view frac(buf, static_cast<size_t>(n));
    while (frac.back() == '0') frac.remove_suffix(1);
    out += frac;
  }
  if (OffsetSeconds == 0) return out + "Z";
  int off = OffsetSeconds / 60;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60,
                    std::abs(off) % 60);
  return out.append(buf, static_cast<size_t>(n));
}

Expected<Time> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  // The shortest form is 19 characters plus "Z". The length is tested first, which keeps the fixed
  // indexes in bounds.
  bool ok = s.size() >= 20 && s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't') &&
            s[13] == ':' && s[16] == ':';
  int y = Digits(s, 0, 4, ok), mo = Digits(s, 5, 2, ok), d = Digits(s, 8, 2, ok);
  int h = Digits(s, 11, 2, ok), mi = Digits(s, 14, 2, ok), sec = Digits(s, 17, 2, ok);
  size_t pos = 19;
  int32_t nanos = 0;
  if (ok && pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    int32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      // Reaches 0 after nine digits, so further ones are accepted but add nothing.
      scale /= 10;
      ++pos;
    }
    if (pos == start) ok = false;
  }
  int offset = 0;  // minutes
  if (ok && pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    offset = 0;
  } else if (ok && pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    offset = Digits(s, pos + 1, 2, ok) * 60 + Digits(s, pos + 4, 2, ok);
    if (s[pos] == '-') offset = -offset;
  } else {
    ok = false;
  }
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!ok || !date.ok() || h > 23 || mi > 59 || sec > 60) {
    return Fail(Format("invalid RFC 3339 time %q", s));
  }
  // In seconds, so that every year from 0000 to 9999 fits.
  int64_t local =
      int64_t{sys_days(date).time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + sec;
  // A zone ahead of UTC is subtracted: 12:00+02:00 is stored as 10:00 UTC with an offset of 7200.
  return Time{local - int64_t{offset} * 60, nanos, offset * 60};
}

}  // namespace base
