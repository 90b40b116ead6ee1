/*
 * Turns a session ID text into a 64-bit number, or into an error that tells bad syntax from
 * overflow.
 */
#include "internal/graphql/session_id.h"

#include <charconv>

#include "base/format.h"

namespace quorvel::graphql {

base::Expected<uint64_t> ParseSessionID(const std::string& id) {
  uint64_t n = 0;
  const char* end = id.data() + id.size();
  bool digits = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
  auto [p, ec] = std::from_chars(id.data(), end, n);
  // Overflow counts only for all-digit text, so twenty-one digits followed by x are reported as
  // invalid syntax.
  if (digits && ec == std::errc::result_out_of_range) {
    return base::Fail(base::Format("strconv.ParseUint: parsing %q: value out of range", id));
  }
  if (!digits || ec != std::errc() || p != end) {
    return base::Fail(base::Format("strconv.ParseUint: parsing %q: invalid syntax", id));
  }
  return n;
}

}  // namespace quorvel::graphql
