#include "internal/graphql/model/value.h"

namespace quorvel::graphql::model {

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::kString;
  v.text = std::move(s);
  return v;
}

Value Value::Number(std::string text) {
  Value v;
  v.kind = Kind::kNumber;
  v.text = std::move(text);
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind = Kind::kInt;
  v.integer = i;
  return v;
}

Value Value::Float(double d) {
  Value v;
  v.kind = Kind::kFloat;
  v.number = d;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind = Kind::kList;
  v.list = std::move(items);
  return v;
}

Value Value::Object(std::vector<std::pair<std::string, Value>> members) {
  Value v;
  v.kind = Kind::kObject;
  v.object = std::move(members);
  return v;
}

Value Value::FromUpload(Upload u) {
  Value v;
  v.kind = Kind::kUpload;
  v.upload = std::make_shared<const Upload>(std::move(u));
  return v;
}

const Value* Value::Find(std::string_view key) const {
  for (const auto& [k, v] : object) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string_view Value::TypeName() const {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kString: return "string";
    case Kind::kNumber: return "number";
    case Kind::kInt: return "int64";
    case Kind::kFloat: return "float64";
    case Kind::kBool: return "bool";
    case Kind::kList: return "list";
    case Kind::kObject: return "map";
    case Kind::kUpload: return "upload";
  }
  return "unknown";
}

}  // namespace quorvel::graphql::model
