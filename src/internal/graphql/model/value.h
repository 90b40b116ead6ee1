// A raw value of a request, as the executor's decoders receive it: literals of
// the document and the request's variables, with file parts of a multipart
// request in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::graphql::model {

// A file part of a multipart request.
struct Upload {
  std::shared_ptr<const std::string> File;  // the content
  std::string Filename;
  int64_t Size = 0;
  std::string ContentType;
};

struct Value {
  enum class Kind : uint8_t {
    kNull,
    kString,  // texts and enum literals
    kNumber,  // a JSON number of the variables, kept as its text
    kInt,     // integer literals, and variables declared Int
    kFloat,   // float literals, and variables declared Float
    kBool,
    kList,
    kObject,
    kUpload,
  };

  Kind kind = Kind::kNull;
  std::string text;  // kString, kNumber
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<Value> list;
  std::vector<std::pair<std::string, Value>> object;  // in the request's order
  std::shared_ptr<const Upload> upload;

  static Value Null() { return {}; }
  static Value String(std::string s);
  static Value Number(std::string text);
  static Value Int(int64_t v);
  static Value Float(double v);
  static Value Bool(bool v);
  static Value List(std::vector<Value> items);
  static Value Object(std::vector<std::pair<std::string, Value>> members);
  static Value FromUpload(Upload u);

  bool is_null() const { return kind == Kind::kNull; }
  // The member `key` of an object, or null.
  const Value* Find(std::string_view key) const;
  // The name printed for %T in decoding errors.
  std::string_view TypeName() const;
};

}  // namespace quorvel::graphql::model
