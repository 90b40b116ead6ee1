// Responses and their errors: error entries with response paths, the error
// list of one response (shared by the tasks of an operation), and the JSON
// form of a whole response.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace graphql {

// One step of a response path: a response key (or an argument name or input
// key while arguments are decoded) or a list index.
using PathElement = std::variant<std::string, int64_t>;
using Path = std::vector<PathElement>;

struct Location {
  int line = 0;
  int column = 0;
};

struct GraphQLError {
  std::string message;
  // Absent for request errors (parsing, validation) and errors outside fields.
  std::optional<Path> path;
  std::vector<Location> locations;
  // A JSON object text ({"code":"..."}), or empty.
  std::string extensions;
  // Position of the field that raised the error in the operation's field
  // order (field index or list index per level); makes the error list
  // independent of the order in which concurrent fields finish.
  std::vector<int64_t> order;

  static GraphQLError At(std::string message, Path path) {
    GraphQLError e;
    e.message = std::move(message);
    e.path = std::move(path);
    return e;
  }
};

// The error list of one response. Any task of the operation may add to it.
class ResponseContext {
 public:
  ResponseContext() = default;
  ResponseContext(const ResponseContext&) = delete;
  ResponseContext& operator=(const ResponseContext&) = delete;

  void Add(GraphQLError error);
  // True when an error with exactly this path is recorded.
  bool HasErrorAt(const Path& path) const;
  bool empty() const;
  // The errors in field order (ties keep the order in which they were added),
  // leaving the list empty.
  std::vector<GraphQLError> Take();

 private:
  mutable std::mutex mu_;
  std::vector<GraphQLError> errors_;
};

struct Response {
  // Raw JSON of the data entry; absent when the response has none.
  std::optional<std::string> data;
  std::vector<GraphQLError> errors;
  // A JSON object text, or empty.
  std::string extensions;
  std::optional<bool> has_next;
  std::optional<Path> path;
  std::string label;
};

// The response as JSON: {"errors":[...],"data":...,"extensions":{...}} with
// absent members left out. Error entries are {"message","locations","path",
// "extensions"} with the empty ones left out.
std::string WriteResponse(const Response& response);
void AppendError(std::string& out, const GraphQLError& error);
void AppendPath(std::string& out, const Path& path);

// A response holding only request errors (no data entry).
Response ErrorResponse(std::string message);

}  // namespace graphql
