// Plain text forms of values for messages and logs.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quorvel::appdevsession {

// The shortest digits that read back as the same number, in exponent form
// ("1e+06", "1.5e-05") when the decimal exponent is below -4 or at least 6,
// plain ("100000", "0.0001") otherwise.
std::string FormatFloat(double value);

// A JSON value's plain form: a number as FormatFloat, a text unchanged, true
// or false, "<nil>" for null, "[a b]" for a list and "map[k:v ...]" (keys
// sorted) for an object.
std::string PlainText(const nlohmann::ordered_json& value);

}  // namespace quorvel::appdevsession
