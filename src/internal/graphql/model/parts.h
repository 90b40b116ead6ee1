// What the generated records of the development API are made of: the
// schema's own scalars and the one template of its enums.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/time.h"
#include "internal/graphql/model/value.h"

namespace quorvel::graphql::model {

// An instant with its time zone. The default value is the zero instant
// (0001-01-01T00:00:00Z), which the executor writes as a missing value.
using Time = base::Time;

// The operations shared by the schema's enums.
struct EnumType {
  std::string_view name;
  std::span<const std::string_view> values;
};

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
  base::Error UnmarshalGQL(const Value& v) {
    if (!IsText(v)) return base::Error::New("enums must be strings");
    value_ = v.text;
    if (!IsValid()) {
      return base::Error::New(value_ + " is not a valid " + std::string(kType.name));
    }
    return {};
  }
  void MarshalGQL(std::string& w) const { w += base::Quote(value_); }

  bool operator==(const Enum&) const = default;

 private:
  std::string value_;
};

}  // namespace quorvel::graphql::model
