#include "base/clock.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace base {

std::chrono::milliseconds TestCapped(std::chrono::milliseconds bound) {
  // Read once: the bounds of one process are all capped alike.
  static const int64_t cap = [] {
    const char* text = std::getenv("QUORVEL_TEST_TIME_BOUND_MS");
    if (text == nullptr) return int64_t{0};
    std::string_view s(text);
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    return ec == std::errc() && end == s.data() + s.size() && ms > 0 ? ms : int64_t{0};
  }();
  if (cap == 0 || bound.count() <= 0 || bound.count() <= cap) return bound;
  return std::chrono::milliseconds(cap);
}

}  // namespace base
