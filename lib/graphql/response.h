// Responses and their errors: error entries with response paths, the error
// list of one response (shared by the tasks of an operation), and the JSON
// form of a whole response.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphql/error.h"

namespace gqlserver {

// One entry of a response's "errors".
struct ResponseError {
  std::string message;
  std::vector<Location> locations;
  // Absent for request errors (parsing, validation) and errors outside fields.
  std::optional<Path> path;
  // A JSON object text ({"code":"..."}), or empty.
  std::string extensions;
  // Position of the field that raised the error in the operation's field
  // order (field index or list index per level); keeps the error list
  // independent of the order in which concurrent fields finish.
  std::vector<int64_t> order;

  static ResponseError At(std::string message, Path path) {
    ResponseError e;
    e.message = std::move(message);
    e.path = std::move(path);
    return e;
  }
  // A parse or validation error: message and locations.
  static ResponseError From(const GraphQLError& error);
};

// The error list of one response. Any task of the operation may add to it.
class ResponseContext {
 public:
  ResponseContext() = default;
  ResponseContext(const ResponseContext&) = delete;
  ResponseContext& operator=(const ResponseContext&) = delete;

  void Add(ResponseError error);
  // True when an error with exactly this path is recorded.
  bool HasErrorAt(const Path& path) const;
  bool empty() const;
  // The errors in field order (ties keep the order in which they were added),
  // leaving the list empty.
  std::vector<ResponseError> Take();

 private:
  mutable std::mutex mu_;
  std::vector<ResponseError> errors_;
};

struct Response {
  // Raw JSON of the data entry; absent when the response has none.
  std::optional<std::string> data;
  std::vector<ResponseError> errors;
  // A JSON object text, or empty.
  std::string extensions;
  std::optional<bool> has_next;
  std::optional<Path> path;
  std::string label;
  // The whole response as WriteResponse writes it, when it was written once
  // for the many subscribers of one event (see shared_payloads.h); the
  // members above are then empty.
  std::shared_ptr<const std::string> written;
  // Writing stopped at the operation's max_response_bytes: the response
  // holds only the error "response too large".
  bool too_large = false;
};

// The response as JSON: {"errors":[...],"data":...,"extensions":{...}} with
// absent members left out. Error entries are {"message","locations","path",
// "extensions"} with the empty ones left out.
std::string WriteResponse(const Response& response);
// The same, appended to `out`.
void AppendResponse(std::string& out, const Response& response);
void AppendError(std::string& out, const ResponseError& error);
void AppendPath(std::string& out, const Path& path);

// A response holding only request errors (no data entry).
Response ErrorResponse(std::string message);
// The response of an operation whose answer passed its size limit.
Response TooLargeResponse();

}  // namespace gqlserver
