/*
 * Collects the errors of one response and turns the finished response into JSON text. Tasks put
 * errors into a shared list behind a mutex, Take empties that list sorted by field position, and
 * the append functions then write into one string owned by the caller, nested from response to
 * error to path. Data and extensions are already JSON and are copied in as they stand, while
 * messages, labels and path keys go through AppendJsonString.
 */
#include "graphql/response.h"

#include <algorithm>

#include "graphql/json.h"

namespace gqlserver {

ResponseError ResponseError::From(const GraphQLError& error) {
  ResponseError e;
  e.message = error.message;
  e.locations = error.locations;
  // An empty path stays absent, because AppendError writes a path that is set even when it is
  // empty, as "path":[].
  if (!error.path.empty()) e.path = error.path;
  return e;
}

void ResponseContext::Add(ResponseError error) {
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(error));
}

bool ResponseContext::HasErrorAt(const Path& path) const {
  std::lock_guard lock(mu_);
  return std::any_of(errors_.begin(), errors_.end(),
                     [&](const ResponseError& e) { return e.path && *e.path == path; });
}

bool ResponseContext::empty() const {
  std::lock_guard lock(mu_);
  return errors_.empty();
}

std::vector<ResponseError> ResponseContext::Take() {
  std::vector<ResponseError> out;
  {
    // Swapping under the lock keeps the locked part short; the sort below works on a private list.
    std::lock_guard lock(mu_);
    out.swap(errors_);
  }
  // Vectors compare element by element, so {0,5} comes before {1} and {0} before {0,5}; errors
  // with no order sort first.
  std::stable_sort(out.begin(), out.end(), [](const ResponseError& a, const ResponseError& b) {
    return a.order < b.order;
  });
  return out;
}

void AppendPath(std::string& out, const Path& path) {
  out.push_back('[');
  bool first = true;
  for (const auto& el : path) {
    if (!first) out.push_back(',');
    first = false;
    if (el.IsIndex()) {
      AppendInt(out, el.index);
    } else {
      AppendJsonString(out, el.key);
    }
  }
  out.push_back(']');
}

void AppendError(std::string& out, const ResponseError& error) {
  out.append("{\"message\":");
  AppendJsonString(out, error.message);
  if (!error.locations.empty()) {
    out.append(",\"locations\":[");
    bool first = true;
    for (const auto& loc : error.locations) {
      if (!first) out.push_back(',');
      first = false;
      out.append("{\"line\":");
      AppendInt(out, loc.line);
      out.append(",\"column\":");
      AppendInt(out, loc.column);
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (error.path) {
    out.append(",\"path\":");
    AppendPath(out, *error.path);
  }
  if (!error.extensions.empty()) {
    out.append(",\"extensions\":");
    out.append(error.extensions);
  }
  out.push_back('}');
}

std::string WriteResponse(const Response& response) {
  if (response.written) return *response.written;
  std::string out;
  out.reserve(64 + (response.data ? response.data->size() : 0));
  AppendResponse(out, response);
  return out;
}

void AppendResponse(std::string& out, const Response& response) {
  if (response.written) {
    out.append(*response.written);
    return;
  }
  out.push_back('{');
  bool first = true;
  // Puts the comma before each member but the first, so members can be left out freely. Names are
  // written as they are and must need no escaping.
  auto member = [&](std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);
    out.append("\":");
  };
  if (!response.errors.empty()) {
    member("errors");
    out.push_back('[');
    for (size_t i = 0; i < response.errors.size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendError(out, response.errors[i]);
    }
    out.push_back(']');
  }
  // Tests presence, not content: data holding the text null is still written, as "data":null.
  if (response.data) {
    member("data");
    out.append(*response.data);
  }
  if (response.path) {
    member("path");
    AppendPath(out, *response.path);
  }
  if (!response.label.empty()) {
    member("label");
    AppendJsonString(out, response.label);
  }
  if (response.has_next) {
    member("hasNext");
    out.append(*response.has_next ? "true" : "false");
  }
  if (!response.extensions.empty()) {
    member("extensions");
    out.append(response.extensions);
  }
  out.push_back('}');
}

Response ErrorResponse(std::string message) {
  Response r;
  ResponseError e;
  e.message = std::move(message);
  r.errors.push_back(std::move(e));
  return r;
}

Response TooLargeResponse() {
  Response r = ErrorResponse("response too large");
  r.too_large = true;
  return r;
}

}  // namespace gqlserver
