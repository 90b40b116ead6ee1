// A raw value of a request, as the executor's decoders receive it: literals
// of the document and the request's variables, with file parts of a
// multipart request in place.
#pragma once

#include <string_view>

#include "graphql/value.h"

namespace quorvel::graphql::model {

using Value = gqlserver::RawValue;
using Upload = gqlserver::Upload;

// The name printed for %T in decoding errors.
std::string_view TypeName(const Value& v);

}  // namespace quorvel::graphql::model
