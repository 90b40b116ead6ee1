/*
 * Turns numbers and JSON values into short text. PlainText walks a value recursively and hands
 * each number to FormatFloat, which takes the shortest scientific form apart into sign, digits and
 * exponent and lays the digits out again.
 */
#include "internal/appdevsession/value.h"

#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

namespace quorvel::appdevsession {

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double, at
  // most 24 characters, so buf has room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars takes a minus but no plus.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int magnitude = exp < 0 ? -exp : exp;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // 0.0001 has digit 1 and exponent -4, so three zeros go between the point and the digit.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // 12.5 has digits 125 and exponent 1, so two digits stand before the point; 100000 has digit 1
  // and exponent 5, so five zeros are added.
  auto whole = static_cast<size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

std::string PlainText(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "<nil>";
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::ordered_json::value_t::string:
      return value.get<std::string>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      // Integers pass through double too, so 5 and 5.0 print alike.
      return FormatFloat(value.get<double>());
    case nlohmann::ordered_json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ' ';
        first = false;
        out += PlainText(item);
      }
      return out + "]";
    }
    case nlohmann::ordered_json::value_t::object: {
      // ordered_json keeps insertion order, so this map does the sorting; it holds pointers into
      // value, not copies.
      std::map<std::string, const nlohmann::ordered_json*> sorted;
      for (const auto& [key, item] : value.items()) sorted[key] = &item;
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : sorted) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + PlainText(*item);
      }
      return out + "]";
    }
    default:
      return value.dump();
  }
}

}  // namespace quorvel::appdevsession
