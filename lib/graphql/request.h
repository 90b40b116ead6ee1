// One GraphQL request as a transport received it, before parsing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "graphql/response.h"

namespace graphql {

// A file of a multipart request, put into the variables where the request's
// map names it.
struct Upload {
  std::shared_ptr<const std::string> content;
  std::string filename;
  int64_t size = 0;
  std::string content_type;
};

struct RawParams {
  std::string query;
  std::string operation_name;
  // An object, or null when the request gave none.
  nlohmann::ordered_json variables;
  nlohmann::ordered_json extensions;
  // Files of a multipart request and where they stand inside the variables
  // (the path below "variables").
  std::vector<std::pair<Path, Upload>> uploads;
};

// The request parameters of a JSON object (a POST body, a WebSocket
// subscribe payload): "query" and "operationName" must be strings or null,
// "variables" and "extensions" objects or null.
base::Expected<RawParams> ParamsFromJson(const nlohmann::ordered_json& body);

}  // namespace graphql
