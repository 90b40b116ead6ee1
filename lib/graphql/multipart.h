// The GraphQL multipart request form (file uploads): a multipart/form-data
// body with the parts "operations" (the request as JSON), "map" (which file
// part goes to which variable) and the files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphql/request.h"

namespace gqlserver {

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string_view body;  // points into the parsed body
};

// The boundary parameter of a multipart/form-data content type, or empty.
std::string MultipartBoundary(std::string_view content_type);

base::Expected<std::vector<MultipartPart>> ParseMultipart(std::string_view boundary,
                                                          std::string_view body);

struct MultipartLimits {
  size_t max_upload_size = 1 << 20;  // the whole request body
  size_t max_memory = 128u << 20;    // file contents held in memory
};

// The request of a GraphQL multipart body, with each mapped file set into
// the variables as an upload.
base::Expected<RawParams> ParseMultipartRequest(std::string_view content_type,
                                                std::string_view body,
                                                const MultipartLimits& limits = {});

}  // namespace gqlserver
