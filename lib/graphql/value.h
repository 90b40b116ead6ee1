// Runtime values: what a request's variables hold after coercion, and what
// argument values become once variables are put in and defaults filled.
#pragma once

#include <cstdint>
#include <expected>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/ast.h"
#include "graphql/error.h"

namespace gqlserver {

// A file part of a multipart request.
struct Upload {
  std::shared_ptr<std::istream> content;  // readable and seekable
  std::string file_name;
  int64_t size = 0;
  std::string content_type;
};

struct RawMember;

struct RawValue {
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kInt,     // a 64-bit integer: an Int literal, or a variable declared Int
    kFloat,   // a 64-bit float: a Float literal, or a variable declared Float
    kNumber,  // a JSON number from variables, held as its text as written
    kString,
    kEnum,  // an enum literal, held as its name
    kList,
    kObject,
    kUpload,
  };

  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;  // kNumber, kString, kEnum
  std::vector<RawValue> list;
  std::vector<RawMember> object;  // in the order given
  std::shared_ptr<const Upload> upload;

  static RawValue Null();
  static RawValue Bool(bool b);
  static RawValue Int(int64_t i);
  static RawValue Float(double f);
  static RawValue Number(std::string text);
  static RawValue String(std::string text);
  static RawValue Enum(std::string name);
  static RawValue List(std::vector<RawValue> items);
  static RawValue Object(std::vector<RawMember> members);
  static RawValue FromUpload(std::shared_ptr<const Upload> upload);

  bool IsNull() const { return kind == Kind::kNull; }
  // The member called `key` of an object, or null.
  const RawValue* Get(std::string_view key) const;
  // The value in JSON form (numbers as written, uploads as null), for tests
  // and messages.
  std::string ToJSON() const;
  bool operator==(const RawValue&) const;
};

struct RawMember {
  std::string key;
  RawValue value;
  bool operator==(const RawMember&) const = default;
};

// The name of a value's kind ("string", "int64", "map", ...), as decoding
// errors give it for %T.
std::string_view KindName(const RawValue& v);

// Variables by name: an object value (kObject), or null for none.
using Variables = RawValue;

// Reads JSON text into a RawValue: numbers become kNumber with their text as
// written, objects keep their member order. Text that nests deeper than
// kMaxJsonDepth lists and objects is refused: values are copied and freed
// level by level, so client input must not choose their depth.
// The values held take memory in proportion to the text (a RawValue is
// about 120 bytes, a list element in the text can be 2), so client text is
// refused with kJsonTooLarge once they would take more than `memory_budget`
// bytes; the default is JsonMemoryBudget(json.size()).
inline constexpr size_t kMaxJsonDepth = 512;
inline constexpr char kJsonTooLarge[] = "JSON value needs more memory than its size allows";
std::expected<RawValue, std::string> RawValueFromJSON(std::string_view json);
std::expected<RawValue, std::string> RawValueFromJSON(std::string_view json, size_t memory_budget);
// 8 MiB and 8 bytes for each byte of text: room for any text of strings and
// numbers, and for some 70,000 values however short.
size_t JsonMemoryBudget(size_t text_size);

// The value of an AST value with the variables put in. A variable the
// variables lack gives null (callers leave out arguments whose variable is
// missing, see ArgumentValues). Int literals give kInt (beyond 64 bits,
// kNumber with their text), Float literals kFloat, enum literals kEnum,
// strings kString. An object literal of a validated
// document gets the defaults of the input fields it leaves out; a field whose
// variable is missing counts as left out. A literal that is not a list where
// validation expects a list becomes a list of one.
RawValue ValueOf(const Value& value, const Variables& variables);

// The raw argument map of a field or directive: each argument given as a
// literal, or as a variable that the variables hold; then the defaults of the
// definition's arguments that were not given. Argument order: as given, then
// defaults in definition order.
RawValue ArgumentValues(std::span<const Argument> arguments, List<InputValueDefinition> definitions,
                        const Variables& variables);

}  // namespace gqlserver
