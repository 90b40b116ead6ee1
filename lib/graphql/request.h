// One GraphQL request as a transport received it, before parsing.
#pragma once

#include <string>

#include "base/error.h"
#include "graphql/value.h"

namespace gqlserver {

struct RawParams {
  std::string query;
  std::string operation_name;
  // An object, or null when the request gave none. Files of a multipart
  // request stand in it as uploads.
  Variables variables;
  RawValue extensions;
};

// The request parameters of a JSON object (a POST body, a WebSocket
// subscribe payload): "query" and "operationName" must be strings or null,
// "variables" and "extensions" objects or null.
// The members are moved out of `body`.
base::Expected<RawParams> ParamsFromJson(RawValue body);

}  // namespace gqlserver
