// The byte-exact JSON writer of GraphQL responses: no spaces, members in the
// order written, the string escapes and float format that clients see.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gqlserver {

// Appends `text` as a JSON string. Tab, line feed, carriage return, quote and
// backslash get their short escapes, other characters below U+0020 \u00XX
// (upper-case hex); the solidus and non-ASCII characters are copied. Bytes
// that are not valid UTF-8 become U+FFFD, so the output is always valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

// Appends the shortest decimal form that reads back as `value`: plain notation
// for decimal exponents from -4 to 5 (3, 0.5, 123456, 0.0001), otherwise
// d.ddde+XX with at least two exponent digits (1e+06, 1.234567e+06, 1e-05).
// Infinite and not-a-number values append nothing and give false.
bool AppendFloat(std::string& out, double value);

void AppendInt(std::string& out, int64_t value);

// The strict text of a quoted string, for tests and small callers.
std::string JsonString(std::string_view text);

}  // namespace gqlserver
