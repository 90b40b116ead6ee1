/*
 * Checks the kinds of a request's JSON members and moves them into RawParams, stopping at the
 * first wrong one. Members it does not know are ignored.
 */
#include "graphql/request.h"

namespace gqlserver {

namespace {

// The first member wins when a key is repeated. The pointer is mutable so that the caller can move
// the value out.
RawValue* Member(RawValue& object, std::string_view key) {
  for (RawMember& m : object.object) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace

base::Expected<RawParams> ParamsFromJson(RawValue body) {
  using Kind = RawValue::Kind;
  if (body.kind != Kind::kObject) return base::Fail("the request must be a JSON object");
  RawParams params;
  // A missing or null query is no error here: the text stays empty, which
  // PersistedQueries::Resolve takes as a request by hash.
  if (RawValue* v = Member(body, "query"); v && !v->IsNull()) {
    if (v->kind != Kind::kString) return base::Fail("the query must be a string");
    params.query = std::move(v->text);
  }
  if (RawValue* v = Member(body, "operationName"); v && !v->IsNull()) {
    if (v->kind != Kind::kString) return base::Fail("the operation name must be a string");
    params.operation_name = std::move(v->text);
  }
  if (RawValue* v = Member(body, "variables"); v && !v->IsNull()) {
    if (v->kind != Kind::kObject) return base::Fail("the variables must be a JSON object");
    params.variables = std::move(*v);
  }
  if (RawValue* v = Member(body, "extensions"); v && !v->IsNull()) {
    if (v->kind != Kind::kObject) return base::Fail("the extensions must be a JSON object");
    params.extensions = std::move(*v);
  }
  return params;
}

}  // namespace gqlserver
