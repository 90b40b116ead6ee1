// The enums of a schema as a program holds them: a value is its name,
// checked against the enum type's values when it is read from a request.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "graphql/json.h"
#include "graphql/value.h"

namespace graphql {

// An enum type of the schema: its name and values.
struct EnumType {
  std::string_view name;
  std::span<const std::string_view> values;
};

// A value of enum type kType, held as its name.
template <const EnumType& kType>
class Enum {
 public:
  Enum() = default;
  explicit Enum(std::string value) : value_(std::move(value)) {}

  bool IsValid() const {
    for (std::string_view v : kType.values) {
      if (v == value_) return true;
    }
    return false;
  }
  const std::string& String() const { return value_; }

  // Fills the enum from a request value; an empty error when it is valid.
  base::Error UnmarshalGQL(const RawValue& v) {
    if (v.kind != RawValue::Kind::kString && v.kind != RawValue::Kind::kEnum) {
      return base::Error::New("enums must be strings");
    }
    value_ = v.text;
    if (!IsValid()) return base::Error::New(value_ + " is not a valid " + std::string(kType.name));
    return {};
  }
  void MarshalGQL(std::string& w) const { AppendJsonString(w, value_); }

  bool operator==(const Enum&) const = default;

 private:
  std::string value_;
};

}  // namespace graphql
