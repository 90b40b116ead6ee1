#include "graphql/request.h"

namespace graphql {

base::Expected<RawParams> ParamsFromJson(const nlohmann::ordered_json& body) {
  if (!body.is_object()) return base::Fail("the request must be a JSON object");
  RawParams params;
  if (auto it = body.find("query"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail("the query must be a string");
    params.query = it->get<std::string>();
  }
  if (auto it = body.find("operationName"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail("the operation name must be a string");
    params.operation_name = it->get<std::string>();
  }
  if (auto it = body.find("variables"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) return base::Fail("the variables must be a JSON object");
    params.variables = *it;
  }
  if (auto it = body.find("extensions"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) return base::Fail("the extensions must be a JSON object");
    params.extensions = *it;
  }
  return params;
}

}  // namespace graphql
