// An instant with the zone offset it was given in, read and written in the
// RFC 3339 form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The default value is the zero instant (0001-01-01T00:00:00Z).
struct Time {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;
  int64_t UnixSeconds = kZeroUnixSeconds;
  int32_t Nanos = 0;          // 0 to 999999999
  int32_t OffsetSeconds = 0;  // east of UTC

  bool IsZero() const { return UnixSeconds == kZeroUnixSeconds && Nanos == 0; }
  // Whether this instant comes before `other`, whatever their offsets.
  bool Before(const Time& other) const {
    return UnixSeconds != other.UnixSeconds ? UnixSeconds < other.UnixSeconds : Nanos < other.Nanos;
  }
  // RFC 3339 in the time's own offset ("Z" for UTC), in whole seconds; with
  // `fraction`, the nanoseconds follow as up to nine digits (none when zero).
  std::string RFC3339(bool fraction = false) const;
};

// "2024-01-02T03:04:05Z", "…T03:04:05.25+02:00" and the like ("T" and "Z" in
// either case); any other text is an error.
Expected<Time> ParseRFC3339(std::string_view text);

}  // namespace base
