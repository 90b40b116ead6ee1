/*
 * Turns GraphQL queries into HTTP requests and the replies into data or errors. QueryClient::Run
 * first gathers variables and files, then sends either a JSON body or a multipart form;
 * Client::Exec sends JSON and passes the request through its hook. Both read the reply with
 * ParseJson, which bounds depth, width and memory, and hand its "errors" member to ParseErrors.
 * They part in how a failure reads: Run words it with ServerFailures or a plain sentence, Exec
 * puts it in the list form of ErrorsError. Messages and members of reply errors are cut to an
 * excerpt with their full size.
 */
#include "gqlclient/gqlclient.h"

#include <openssl/rand.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/format.h"
#include "http/http.h"
#include "jsonread/jsonread.h"

namespace gqlclient {
namespace {

// Keeps the first bytes written and counts them all: a value of the peer is
// shown by its head, and never copied whole to be cut.
class HeadWriter : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // Single characters take the same path as longer writes, so head_ and size_ stay in step.
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    // Once the head is full only size_ grows. With room for 3 more bytes, a write of 10 adds 3 to
    // head_ and 10 to size_, so JsonExcerpt can tell a cut text from a whole one.
    if (head_.size() < http::kExcerptBytes) {
      head_.append(s, std::min(length, http::kExcerptBytes - head_.size()));
    }
    size_ += length;
  }
  const std::string& head() const { return head_; }
  uint64_t size() const { return size_; }

 private:
  std::string head_;
  uint64_t size_ = 0;
};

// An absent member of a GraphQLError is null, and is shown in the caller's empty form, "[]" or
// "{}", instead of "null".
std::string JsonOr(const Json& value, const char* empty) {
  return value.is_null() ? empty : JsonExcerpt(value);
}

// What a text of several errors shows past kMaxErrorsQuoted.
std::string MoreErrors(size_t count) {
  // The number is the total, not what was left out: 12 errors give 10 quoted ones and "… (12
  // errors)". Exactly 10 give an empty text, and the callers then add nothing.
  return count > kMaxErrorsQuoted ? base::Format("… (%d errors)", count) : "";
}

// Twelve bytes at two hex digits each make 24 digits after the 10-character prefix: 34 characters,
// within the 70 that multipart allows a boundary.
std::string Boundary() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string out = "qvboundary";
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// The GraphQL multipart request form: "operations", "map", then one part per
// file. A streamed last file leaves its bytes out: they go between the body
// and the tail.
struct Multipart {
  // The whole form when no file is streamed; otherwise it stops right where the streamed file's
  // first byte belongs.
  std::string body;
  // Stays empty unless the last file is streamed.
  std::string tail;
};

// The form ends at the first file with an fd, and files after it would be left out. Run therefore
// refuses a streamed file in another place than the last before it calls this.
Multipart MultipartBody(const Json& operations, const Json& map,
                        const std::vector<std::pair<std::string, const Upload*>>& files,
                        const std::string& boundary) {
  Multipart out;
  std::string& body = out.body;
  // Writes a part's delimiter and headers up to the blank line. The caller appends the contents
  // and the line break that has to come before the next delimiter. A null filename marks a part
  // that is not a file.
  auto head = [&](const std::string& name, const std::string* filename, const std::string& type) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (filename != nullptr) body += "; filename=\"" + *filename + "\"";
    body += "\r\n";
    if (!type.empty()) body += "Content-Type: " + type + "\r\n";
    body += "\r\n";
  };
  head("operations", nullptr, "application/json");
  body += operations.dump() + "\r\n";
  head("map", nullptr, "application/json");
  body += map.dump() + "\r\n";
  for (const auto& [field, file] : files) {
    head(field, &file->filename, file->content_type);
    // The headers are already in the body, so the file's bytes follow directly. The tail opens
    // with the line break that a file held in memory gets after its data.
    if (file->fd >= 0) {
      out.tail = "\r\n--" + boundary + "--\r\n";
      return out;
    }
    body += file->data + "\r\n";
  }
  // The two dashes after the boundary close the form. Its leading line break was written with the
  // last part.
  body += "--" + boundary + "--\r\n";
  return out;
}

// The bytes from the file's offset to its end.
base::Expected<int64_t> RemainingSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return base::Fail(base::Format("graphql: examining the upload: %s", std::strerror(errno)));
  }
  // Moving by 0 from the current place only reads the offset, so the streaming still starts there.
  // It fails on a pipe, which has no offset; such an fd cannot be uploaded.
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0)
    return base::Fail(base::Format("graphql: examining the upload: %s", std::strerror(errno)));
  // A file of 100 bytes at offset 40 leaves 60; an offset of 120, past the end, leaves 0 and not a
  // negative size.
  return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

// One error a line, each message's own lines indented under it.
base::Error ServerFailures(const std::vector<GraphQLError>& errors) {
  base::ErrorBuilder text;
  for (size_t i = 0; i < errors.size() && i < kMaxErrorsQuoted; ++i) {
    // The break goes before each entry but the first, so the text does not end in one. The prefix
    // keeps the text non-empty even after an error without a message.
    if (!text.empty()) text.Addf("\n");
    text.Addf("%s%s", base::OwnText{kServerFailurePrefix}, base::Lines(errors[i].message));
  }
  if (std::string more = MoreErrors(errors.size()); !more.empty()) text.Addf("\n%s", more);
  return text.Build();
}

base::Error ErrorList(std::vector<GraphQLError> errors) { return ErrorsError(errors); }

// Gives a failure of the exchange itself the form of a reply's error, so a caller of Exec meets
// one layout. The code lands in the extensions, as in Extensions: {"code":"request_error"}, and
// the null locations and path show as [].
base::Error RequestError(std::string message, const char* code) {
  return ErrorList({{base::PeerText(std::move(message)), nullptr, Json{{"code", code}}, nullptr}});
}

}  // namespace

// Attached as the cause of the depth, width and memory errors but not of a syntax error, so
// base::Is can tell a refused reply from a malformed one.
const base::Error ErrJsonBounds = base::Error::New("JSON beyond the client's bounds");

std::string JsonExcerpt(const Json& value) {
  // The serializer still walks the whole value, which is how the full size becomes known, but only
  // the head is kept. With the replace handler, invalid UTF-8 becomes a replacement character; the
  // default handler would throw.
  auto writer = std::make_shared<HeadWriter>();
  nlohmann::detail::serializer<Json> serializer(writer, ' ', Json::error_handler_t::replace);
  // Compact, and without escaping to ASCII, so the size counts the UTF-8 bytes of the text.
  serializer.dump(value, false, false, 0);
  return http::Excerpt(writer->head(), writer->size(), false);
}

base::Expected<Json> ParseJson(std::string_view text) {
  // The memory bound grows with the text: 1 MiB of JSON may take 16 + 2 = 18 MiB of values.
  jsonread::Bounds bounds{.depth = kMaxJsonDepth,
                          .members = kMaxJsonMembers,
                          .memory = kJsonMemory + kJsonMemoryPerByte * text.size()};
  auto read = jsonread::Parse(text, bounds);
  if (read) return std::move(*read);
  switch (read.error().kind) {
    case jsonread::Failure::Kind::kSyntax:
      return base::Fail(read.error().text.empty() ? std::string("invalid JSON")
                                                  : read.error().text);
    case jsonread::Failure::Kind::kDepth:
      return base::Fail(base::Error::Wrap(
          base::Format("JSON nests deeper than %d levels", kMaxJsonDepth), ErrJsonBounds));
    case jsonread::Failure::Kind::kMembers:
      return base::Fail(base::Error::Wrap(
          base::Format("a JSON object has more than %d members", kMaxJsonMembers), ErrJsonBounds));
    case jsonread::Failure::Kind::kMemory:
      break;
  }
  return base::Fail(
      base::Error::Wrap("JSON value needs more memory than its size allows", ErrJsonBounds));
}

base::Error ErrorsError(const std::vector<GraphQLError>& errors) {
  base::ErrorBuilder text;
  for (size_t i = 0; i < errors.size() && i < kMaxErrorsQuoted; ++i) {
    const GraphQLError& e = errors[i];
    // Each error is shown with its four parts, absent ones included: a bare "down" reads "Message:
    // down, Locations: [], Extensions: {}, Path: []".
    text.Addf("Message: %s, Locations: %s, Extensions: %s, Path: %s", base::Lines(e.message),
              JsonOr(e.locations, "[]"), JsonOr(e.extensions, "{}"), JsonOr(e.path, "[]"));
  }
  if (std::string more = MoreErrors(errors.size()); !more.empty()) text.Addf("%s", more);
  return text.Build();
}

std::string ErrorsText(const std::vector<GraphQLError>& errors) {
  return ErrorsError(errors).text();
}

std::vector<GraphQLError> ParseErrors(Json errors) {
  std::vector<GraphQLError> out;
  // Accepts an object, a bare string, or another value, whose JSON excerpt becomes the message. An
  // object without a string "message" still counts as an error, with an empty message.
  auto one = [&](Json& e) {
    GraphQLError g;
    if (e.is_object()) {
      if (auto m = e.find("message"); m != e.end() && m->is_string()) {
        g.message = base::PeerText(http::Excerpt(m->get_ref<const std::string&>(), false));
      }
      if (auto l = e.find("locations"); l != e.end()) g.locations = std::move(*l);
      if (auto x = e.find("extensions"); x != e.end()) g.extensions = std::move(*x);
      if (auto p = e.find("path"); p != e.end()) g.path = std::move(*p);
    } else if (e.is_string()) {
      g.message = base::PeerText(http::Excerpt(e.get_ref<const std::string&>(), false));
    } else {
      g.message = base::PeerText(JsonExcerpt(e));
    }
    out.push_back(std::move(g));
  };
  // A list gives one entry per element. Null gives none, so a reply with "errors": null is not a
  // failure; another single value is taken as one error.
  if (errors.is_array()) {
    for (auto& e : errors) one(e);
  } else if (!errors.is_null()) {
    one(errors);
  }
  return out;
}

// The result refers into `object`, or to a static null when nothing is found, so it must not be
// used after `object` is changed or gone.
const Json& Member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

const Json& MemberFold(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  if (auto it = object.find(key); it != object.end()) return *it;
  for (const auto& [k, v] : object.items()) {
    // The sizes are compared first because strncasecmp looks only at the first key.size() bytes:
    // without that, "NameOld" would match "name". Among several keys that differ in case, the
    // first in the object's order wins.
    if (k.size() == key.size() && strncasecmp(k.data(), key.data(), key.size()) == 0) return v;
  }
  return kNull;
}

base::Expected<std::string> TextMemberFold(const Json& object, std::string_view key) {
  const Json& v = MemberFold(object, key);
  // Absent, null and "" all come back as empty; a caller that has to tell them apart needs
  // MemberFold.
  if (v.is_null()) return std::string();
  if (!v.is_string()) {
    return base::Fail(
        base::Format("decoding %s: expected a text, got %s", std::string(key), JsonExcerpt(v)));
  }
  return v.get<std::string>();
}

std::string TextMember(const Json& object, const char* key) {
  const Json& v = Member(object, key);
  return v.is_string() ? v.get<std::string>() : "";
}

bool IsAccessDenied(const base::Error& err) {
  // An empty error means success and is tested first, so it is not a refusal.
  return err && err.text().find("access denied") != std::string::npos;
}

// The words come from this table and not from the server's reply. A status missing from it is
// shown as its bare number, so 418 gives "418".
std::string StatusLine(long status) {
  static const std::pair<long, const char*> kTexts[] = {{100, "Continue"},
                                                        {200, "OK"},
                                                        {201, "Created"},
                                                        {202, "Accepted"},
                                                        {204, "No Content"},
                                                        {206, "Partial Content"},
                                                        {301, "Moved Permanently"},
                                                        {302, "Found"},
                                                        {303, "See Other"},
                                                        {304, "Not Modified"},
                                                        {307, "Temporary Redirect"},
                                                        {308, "Permanent Redirect"},
                                                        {400, "Bad Request"},
                                                        {401, "Unauthorized"},
                                                        {403, "Forbidden"},
                                                        {404, "Not Found"},
                                                        {405, "Method Not Allowed"},
                                                        {408, "Request Timeout"},
                                                        {409, "Conflict"},
                                                        {410, "Gone"},
                                                        {413, "Request Entity Too Large"},
                                                        {415, "Unsupported Media Type"},
                                                        {422, "Unprocessable Entity"},
                                                        {429, "Too Many Requests"},
                                                        {500, "Internal Server Error"},
                                                        {501, "Not Implemented"},
                                                        {502, "Bad Gateway"},
                                                        {503, "Service Unavailable"},
                                                        {504, "Gateway Timeout"}};
  for (const auto& [code, text] : kTexts) {
    if (code == status) return std::to_string(status) + " " + text;
  }
  return std::to_string(status);
}

// On failure `data` is left as it was, with one exception: a 2xx reply that carries errors still
// hands over its "data" member.
base::Expected<void> QueryClient::Run(std::string_view query, const Variables& variables,
                                      Json& data) const {
  Json vars = Json::object();
  Json map = Json::object();
  std::vector<std::pair<std::string, const Upload*>> files;
  // Files are numbered across all variables in the order they are added, as files.size() is read
  // before the insertion. Only a pointer to the upload is kept, which holds because `variables`
  // outlives the call.
  auto add_file = [&](const Upload& u, std::string path) {
    std::string field = u.field.empty() ? std::to_string(files.size()) : u.field;
    // The map ties a form field to the place of its file, as in {"0":["variables.file"]}.
    map[field] = Json::array({std::move(path)});
    files.emplace_back(std::move(field), &u);
  };
  for (const Variable& v : variables) {
    if (const Json* j = std::get_if<Json>(&v.value)) {
      vars[v.name] = *j;
    } else if (const Upload* u = std::get_if<Upload>(&v.value)) {
      // The multipart request form wants null where a file belongs; the server fills it in from
      // the map.
      vars[v.name] = nullptr;
      add_file(*u, "variables." + v.name);
    } else {
      const auto& list = std::get<std::vector<Upload>>(v.value);
      vars[v.name] = Json::array();
      for (size_t i = 0; i < list.size(); ++i) {
        vars[v.name].push_back(nullptr);
        add_file(list[i], base::Format("variables.%s.%d", v.name, i));
      }
    }
  }
  // Written as i + 1 < size because size() - 1 would wrap around when there are no files.
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    if (files[i].second->fd >= 0) return base::Fail("graphql: only the last file can be streamed");
  }
  // A document without variables is sent with "variables" null.
  Json operations = {{"query", query}, {"variables", variables.empty() ? Json() : vars}};

  http::Request request;
  request.method = "POST";
  request.url = url_;
  if (files.empty()) {
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    request.body = operations.dump();
  } else {
    std::string boundary = Boundary();
    request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    Multipart form = MultipartBody(operations, map, files, boundary);
    // back() is valid here, since this branch has at least one file.
    if (const Upload* last = files.back().second; last->fd >= 0) {
      // Measured before sending, so an fd that cannot be examined ends the call with no request
      // made.
      BASE_ASSIGN_OR_RETURN(auto size, RemainingSize(last->fd));
      request.upload_fd = last->fd;
      request.upload_size = size;
      request.upload_head = std::move(form.body);
      request.upload_tail = std::move(form.tail);
    } else {
      request.body = std::move(form.body);
    }
  }
  request.headers.push_back({"Accept", "application/json"});

  BASE_ASSIGN_OR_RETURN(auto response, http_.Do(request));

  Json reply;
  bool parsed = false;
  base::Error decode_error;
  std::string type = response.HeaderValue("Content-Type");
  // Matching the start lets "application/json; charset=utf-8" through. A decoding failure is only
  // kept for now, because the status is judged first: a 502 with broken JSON is reported as a 502.
  if (type.starts_with("application/json")) {
    auto read = ParseJson(response.body);
    parsed = read.has_value();
    if (parsed) {
      reply = std::move(*read);
    } else {
      decode_error = read.error();
    }
  }
  std::vector<GraphQLError> errors;
  if (parsed && reply.is_object()) {
    if (auto e = reply.find("errors"); e != reply.end()) errors = ParseErrors(std::move(*e));
  }
  if (response.status < 200 || response.status > 299) {
    if (errors.empty()) {
      return base::Fail(
          base::Format("graphql: HTTP server error (%s)", StatusLine(response.status)));
    }
    return base::Fail(base::Errorf("graphql: HTTP server error (%s): %s",
                                   StatusLine(response.status), ServerFailures(errors)));
  }
  if (!type.starts_with("application/json")) {
    return base::Fail(base::Format("invalid Content-Type %q: expected application/json", type));
  }
  if (decode_error) return base::Fail("graphql: decoding response: " + decode_error.text());
  if (!parsed || !reply.is_object()) {
    return base::Fail("graphql: decoding response: the reply is not a JSON object");
  }
  // Partial data is moved out before the failure is returned, so the caller may still use the
  // fields that did resolve.
  if (!errors.empty()) {
    if (auto d = reply.find("data"); d != reply.end()) data = std::move(*d);
    return base::Fail(ServerFailures(errors));
  }
  auto d = reply.find("data");
  // "data": null is refused like a missing member, since callers are promised an object.
  if (d == reply.end() || !d->is_object()) {
    return base::Fail("graphql: decoding response: the reply has no data");
  }
  data = std::move(*d);
  return {};
}

base::Expected<void> Client::Exec(std::string_view query, Json& data, const Json& variables) const {
  http::Request request;
  request.method = "POST";
  request.url = url_;
  request.headers.push_back({"Content-Type", "application/json"});
  // Null variables go out as an empty object here, whereas Run sends null when it has none.
  request.body =
      Json{{"query", query}, {"variables", variables.is_null() ? Json::object() : variables}}
          .dump();
  // The body of a refusal is only quoted, and only its head.
  request.error_body_head = http::kExcerptBytes;
  // Runs after the URL, headers and body are filled in and before the request is sent.
  if (hook_) hook_(request);

  auto response = http_.Do(request);
  if (!response) return base::Fail(RequestError(response.error().text(), "request_error"));
  // Stricter than Run, which takes 200 to 299. The refusal quotes the body as text and does not
  // read errors from it; body_size gives its full length although only the head was kept.
  if (response->status != 200) {
    return base::Fail(
        RequestError(base::Format("%s; body: %s", StatusLine(response->status),
                                  http::Excerpt(response->body, response->body_size, true)),
                     "request_error"));
  }
  auto read = ParseJson(response->body);
  if (!read) return base::Fail(RequestError(read.error().text(), "json_decode_error"));
  Json& reply = *read;
  if (!reply.is_object()) {
    return base::Fail(RequestError("the reply is not a JSON object", "json_decode_error"));
  }
  if (auto d = reply.find("data"); d != reply.end()) data = std::move(*d);
  // Comes after the data is moved out, so field errors do not cost the caller the partial result.
  // An empty list is no failure and goes on to the check of the data.
  if (auto e = reply.find("errors"); e != reply.end()) {
    auto errors = ParseErrors(std::move(*e));
    if (!errors.empty()) return base::Fail(ErrorList(std::move(errors)));
  }
  if (!data.is_object()) {
    return base::Fail(RequestError("the reply has no data", "json_decode_error"));
  }
  return {};
}

}  // namespace gqlclient
