#include "graphql/request.h"

namespace graphql {

base::Expected<RawParams> ParamsFromJson(const RawValue& body) {
  using Kind = RawValue::Kind;
  if (body.kind != Kind::kObject) return base::Fail("the request must be a JSON object");
  RawParams params;
  if (const RawValue* v = body.Get("query"); v && !v->IsNull()) {
    if (v->kind != Kind::kString) return base::Fail("the query must be a string");
    params.query = v->text;
  }
  if (const RawValue* v = body.Get("operationName"); v && !v->IsNull()) {
    if (v->kind != Kind::kString) return base::Fail("the operation name must be a string");
    params.operation_name = v->text;
  }
  if (const RawValue* v = body.Get("variables"); v && !v->IsNull()) {
    if (v->kind != Kind::kObject) return base::Fail("the variables must be a JSON object");
    params.variables = *v;
  }
  if (const RawValue* v = body.Get("extensions"); v && !v->IsNull()) {
    if (v->kind != Kind::kObject) return base::Fail("the extensions must be a JSON object");
    params.extensions = *v;
  }
  return params;
}

}  // namespace graphql
