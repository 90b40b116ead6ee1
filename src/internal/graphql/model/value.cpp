#include "internal/graphql/model/value.h"

namespace quorvel::graphql::model {

std::string_view TypeName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kEnum:
      return "enum";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kInt:
      return "int64";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kObject:
      return "map";
    case Value::Kind::kUpload:
      return "upload";
  }
  return "unknown";
}

}  // namespace quorvel::graphql::model
