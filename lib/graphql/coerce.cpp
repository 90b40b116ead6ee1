// The coercion of a request's variables (declared in validate.h).
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "graphql/validate.h"

namespace gqlserver {

namespace {

// Text that holds a number: decimal, hexadecimal with a binary exponent, or
// inf, infinity or nan in any letter case, with an optional sign; one beyond
// the 64-bit range only when `beyond_range`.
bool IsNumberText(const std::string& text, bool beyond_range) {
  // strtod skips leading white space, so it has to be refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  std::string lower;
  for (char c : body) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  // A lone sign ends up empty. Neither decimal nor hexadecimal digits use "i" or "n", so either
  // letter marks a word.
  if (lower.empty() || lower.find_first_of("in") != std::string::npos) {
    // No other words (strtod would take "nan(...)").
    if (!(lower.starts_with("0x"))) return false;
  }
  // strtod sets errno on a range error but never clears it, so an old ERANGE would be taken for
  // this call's.
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "12px" stops at "p" and fails.
  if (end != text.c_str() + text.size()) return false;
  // ERANGE is also possible for numbers too close to zero, so the infinity test singles out
  // overflow: "1e999" needs beyond_range, "1e-999" does not.
  return beyond_range || !(errno == ERANGE && std::isinf(d));
}

// Holds the outcome of one failed coercion. Nothing resets reason and at, so each variable gets a
// fresh object.
class VariableCoercer {
 public:
  explicit VariableCoercer(const Schema& schema) : schema_(schema) {}

  // Coerces `in` to `type`; on failure sets `reason` (and `at`, the path in
  // the value) and returns false. Only a variable's own value (`top`) of a
  // declared Int or Float becomes a number; numbers inside lists and input
  // objects keep their text, as the argument readers expect.
  bool Coerce(const RawValue& in, const Type* type, RawValue* out, bool top = false);

  std::string reason;
  std::string at;  // " at \"value.key[0]\"" style suffix

 private:
  bool Fail(std::string why) {
    reason = std::move(why);
    return false;
  }
  const Schema& schema_;
  std::vector<std::string> path_;
};

// Settles null first, then unwraps lists, then goes by the kind of the named type. Recursive calls
// leave top false, which is what keeps nested numbers as they were given. On failure *out must not
// be used.
bool VariableCoercer::Coerce(const RawValue& in, const Type* type, RawValue* out, bool top) {
  // Coming before the list case, this makes null for a nullable list stay null instead of becoming
  // a list with one null.
  if (in.IsNull()) {
    if (type->non_null) {
      return Fail(
          base::Format("Expected non-nullable type \"%s\" not to be null.", type->String()));
    }
    *out = RawValue::Null();
    return true;
  }
  if (type->IsList()) {
    // A single value stands for a list of one, at each level: 5 given for [[Int]] becomes [[5]].
    // No index is added to the path on failure, as the request had none.
    if (in.kind != RawValue::Kind::kList) {
      RawValue item;
      if (!Coerce(in, type->elem, &item)) return false;
      *out = RawValue::List({std::move(item)});
      return true;
    }
    std::vector<RawValue> items(in.list.size());
    for (size_t i = 0; i < in.list.size(); ++i) {
      if (!Coerce(in.list[i], type->elem, &items[i])) {
        // The path is built from the inside out while the calls return: a failure in key "b" of
        // entry 2 gives ".b" here, then "[2].b".
        at = base::Format("[%d]", static_cast<long long>(i)) + at;
        return false;
      }
    }
    *out = RawValue::List(std::move(items));
    return true;
  }
  const Definition* named = schema_.GetType(type->name);
  if (!named) return Fail(base::Format("Unknown type \"%s\".", type->name));
  switch (named->kind) {
    case DefinitionKind::kInputObject: {
      if (in.kind != RawValue::Kind::kObject) {
        return Fail(base::Format("Expected type \"%s\" to be an object.", named->name));
      }
      std::vector<RawMember> members;
      // Walks the given members first so that unknown keys are refused; fields that were left out
      // are dealt with afterwards.
      for (const RawMember& m : in.object) {
        const InputValueDefinition* fd = named->GetInputField(m.key);
        if (!fd) {
          return Fail(
              base::Format("Field \"%s\" is not defined by type \"%s\".", m.key, named->name));
        }
        RawValue v;
        if (!Coerce(m.value, fd->type, &v)) {
          at = "." + m.key + at;
          return false;
        }
        members.push_back({m.key, std::move(v)});
      }
      for (const InputValueDefinition* fd : named->input_fields) {
        // A key given as null counts as present, so its default does not replace it.
        if (in.Get(fd->name)) continue;
        // Tested before non_null, so a required field with a default may be left out. The default
        // goes through ValueOf, not Coerce, with no variables to refer to. A nullable field
        // without a default stays absent.
        if (fd->default_value) {
          members.push_back({std::string(fd->name), ValueOf(*fd->default_value, Variables())});
        } else if (fd->type->non_null) {
          return Fail(base::Format("Field \"%s\" of required type \"%s\" was not provided.",
                                   fd->name, fd->type->String()));
        }
      }
      *out = RawValue::Object(std::move(members));
      return true;
    }
    case DefinitionKind::kEnum:
      // Enum values arrive as strings, and the name must match exactly.
      if (in.kind != RawValue::Kind::kString || !named->GetEnumValue(in.text)) {
        return Fail(
            base::Format("Value %s does not exist in \"%s\" enum.", in.ToJSON(), named->name));
      }
      *out = in;
      return true;
    case DefinitionKind::kScalar:
      break;
    default:
      return Fail(base::Format("Type \"%s\" is not an input type.", named->name));
  }
  if (!named->builtin) {
    *out = in;  // custom scalars take any value
    return true;
  }
  std::string_view name = named->name;
  using K = RawValue::Kind;
  if (name == "Int") {
    if (in.kind == K::kNumber || in.kind == K::kInt || in.kind == K::kFloat) {
      // A number may come as source text, an integer or a double; all are brought to double for
      // one check.
      double d = in.kind == K::kInt     ? static_cast<double>(in.integer)
                 : in.kind == K::kFloat ? in.number
                                        : std::strtod(in.text.c_str(), nullptr);
      // 3.0 and 1e3 pass, 3.5 does not. NaN fails the first test because it equals nothing, and
      // infinities fail the range tests, so the cast below only sees values that fit.
      if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) {
        return Fail(
            base::Format("Int cannot represent non 32-bit signed integer value: %s", in.ToJSON()));
      }
      *out = top ? RawValue::Int(static_cast<int64_t>(d)) : in;
      return true;
    }
    return Fail(base::Format("Int cannot represent non-integer value: %s", in.ToJSON()));
  }
  if (name == "Float") {
    if (in.kind == K::kNumber || in.kind == K::kInt || in.kind == K::kFloat) {
      if (!top) {
        // Kept as written: the argument reader parses the text and refuses
        // a number beyond the 64-bit range at its own path.
        *out = in;
        return true;
      }
      double d = in.kind == K::kInt     ? static_cast<double>(in.integer)
                 : in.kind == K::kFloat ? in.number
                                        : std::strtod(in.text.c_str(), nullptr);
      // Text such as 1e999 parses to infinity and is refused here.
      if (!std::isfinite(d)) {
        return Fail(base::Format("Float cannot represent non numeric value: %s", in.ToJSON()));
      }
      *out = RawValue::Float(d);
      return true;
    }
    // The text stays a string even for a variable's own value. Out-of-range text is refused here
    // only at the top.
    if (in.kind == K::kString && IsNumberText(in.text, /*beyond_range=*/!top)) {
      *out = in;  // text that holds a number is parsed by the reader
      return true;
    }
    return Fail(base::Format("Float cannot represent non numeric value: %s", in.ToJSON()));
  }
  if (name == "String" || name == "ID") {
    // A number is accepted as written and keeps its kind; it is not turned into a string.
    if (in.kind == K::kString || in.kind == K::kNumber) {
      *out = in;
      return true;
    }
    // A value already held as an integer passes for ID but not for String.
    if (in.kind == K::kInt && name == "ID") {
      *out = in;
      return true;
    }
    return Fail(
        base::Format("%s cannot represent a non string value: %s", std::string(name), in.ToJSON()));
  }
  if (name == "Boolean") {
    if (in.kind == K::kBool) {
      *out = in;
      return true;
    }
    return Fail(base::Format("Boolean cannot represent a non boolean value: %s", in.ToJSON()));
  }
  *out = in;
  return true;
}

}  // namespace

// Checks each declared variable even after one has failed, so the caller gets the errors together;
// values are returned only if there are none. Entries of input that the operation does not declare
// are not copied to the result.
std::expected<Variables, ErrorList> CoerceVariableValues(const Schema& schema,
                                                         const OperationDefinition& op,
                                                         const Variables& input) {
  ErrorList errors;
  std::vector<RawMember> out;
  // Null input passes, so a request may come without variables.
  if (!input.IsNull() && input.kind != RawValue::Kind::kObject) {
    errors.push_back(GraphQLError::At(op.pos, "Variables must be provided as an object."));
    return std::unexpected(std::move(errors));
  }
  for (const VariableDefinition& var : op.variable_definitions) {
    const RawValue* given = input.Get(var.name);
    // The innermost type decides, so [User] with an object type User is refused, whether or not a
    // value was given.
    const Definition* named = schema.GetType(var.type->NamedType());
    if (!named || !named->IsInputType()) {
      errors.push_back(GraphQLError::At(
          var.pos, base::Format("Variable \"$%s\" expected value of type \"%s\" which cannot be "
                                "used as an input type.",
                                var.name, var.type->String())));
      continue;
    }
    // A nullable variable without a default is left out of the result, which keeps "not given"
    // distinct from an explicit null.
    if (!given) {
      if (var.default_value) {
        out.push_back({std::string(var.name), ValueOf(*var.default_value, Variables())});
      } else if (var.type->non_null) {
        errors.push_back(GraphQLError::At(
            var.pos, base::Format("Variable \"$%s\" of required type \"%s\" was not provided.",
                                  var.name, var.type->String())));
      }
      continue;
    }
    // Coerce would refuse this too; testing first gives the more specific message.
    if (given->IsNull() && var.type->non_null) {
      errors.push_back(GraphQLError::At(
          var.pos, base::Format("Variable \"$%s\" of non-null type \"%s\" must not be null.",
                                var.name, var.type->String())));
      continue;
    }
    VariableCoercer coercer(schema);
    RawValue value;
    if (!coercer.Coerce(*given, var.type, &value, /*top=*/true)) {
      // at is empty when the value itself is wrong, and no path is shown. Otherwise variable "v"
      // with "[2].b" reads " at "v[2].b"".
      std::string where =
          coercer.at.empty() ? std::string() : base::Format(" at \"%s%s\"", var.name, coercer.at);
      errors.push_back(GraphQLError::At(
          var.pos, base::Format("Variable \"$%s\" got invalid value %s%s; %s", var.name,
                                given->ToJSON(), where, coercer.reason)));
      continue;
    }
    out.push_back({std::string(var.name), std::move(value)});
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return RawValue::Object(std::move(out));
}

}  // namespace gqlserver
