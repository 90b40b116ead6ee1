// What the GraphQL clients over HTTP of client.h send and read: JSON read
// within bounds, the errors and members of a reply, and the variables and
// files of a request. QueryClient sends query text with variables and file
// uploads (JSON, or the GraphQL multipart request form); Client sends a query
// text as JSON through a request hook and reports errors as a list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "gqlclient/client.h"

namespace gqlclient {

// JSON of the platform nests at most this deep (lists and objects), as the
// development server allows: values are copied, printed and compared level
// by level on the stack, so a peer must not choose their depth.
inline constexpr size_t kMaxJsonDepth = 512;

// An object of the platform has at most this many members: each new key is
// compared with those before it, so a wider object would cost time that
// grows with the square of its width.
inline constexpr size_t kMaxJsonMembers = 1000;

// The memory a peer's JSON values may take: kJsonMemory and
// kJsonMemoryPerByte for each byte of its text.
inline constexpr size_t kJsonMemory = 16u << 20;
inline constexpr size_t kJsonMemoryPerByte = 2;

// Reads JSON of a peer. Text nested deeper than kMaxJsonDepth, with an object
// wider than kMaxJsonMembers, or whose values would take more memory than
// kJsonMemory and kJsonMemoryPerByte for each byte of text (charged as they are built: a
// value, its container's room, a string's heap objects), is refused before
// such values are built, with an error whose cause is ErrJsonBounds. The
// error of a malformed text is the decoder's.
base::Expected<Json> ParseJson(std::string_view text);
extern const base::Error ErrJsonBounds;

// The JSON text of a value of the peer as an error quotes it: of a long one
// its head and "… (N bytes)" (http::Excerpt), made without the whole text.
std::string JsonExcerpt(const Json& value);

// One error of a GraphQL reply; absent members are null.
struct GraphQLError {
  // As an error text shows it: of a message longer than http::kExcerptBytes
  // its head and "… (N bytes)" (http::Excerpt).
  base::PeerText message;
  Json locations;
  Json extensions;
  Json path;
};

// An error text shows at most this many errors of a reply, then "… (N errors)":
// each is bounded, and so is their sum.
inline constexpr size_t kMaxErrorsQuoted = 10;

// The errors of a reply as one text: for each error "Message: m, Locations: l,
// Extensions: e, Path: p" (l, e and p in JSON, each quoted as http::Excerpt
// quotes a text), with nothing between two errors.
std::string ErrorsText(const std::vector<GraphQLError>& errors);
// The error of that text, each message shown as lines (base::Lines).
base::Error ErrorsError(const std::vector<GraphQLError>& errors);
// Reads the "errors" member of a reply (a list, or a single error object),
// moving its members out.
std::vector<GraphQLError> ParseErrors(Json errors);

// The member `key` of a reply object, or null when absent or not an object.
const Json& Member(const Json& object, const char* key);
// The member whose key equals `key` without regard to case (an exact match
// first), or null when there is none or object is not an object.
const Json& MemberFold(const Json& object, std::string_view key);
// The text of MemberFold: empty when the member is absent or null; an error
// naming the key when it holds another kind of value.
base::Expected<std::string> TextMemberFold(const Json& object, std::string_view key);
// The text member `key`, or empty when it is absent or not a text.
std::string TextMember(const Json& object, const char* key);

// Whether the platform refused the caller: the error's text holds "access
// denied" anywhere, in that letter case. The services that call the platform
// map such an error onto an access-denied value of their own.
bool IsAccessDenied(const base::Error& err);

// "200 OK", "404 Not Found", ...: the status line of an HTTP reply.
std::string StatusLine(long status);

// A file sent in the multipart request form.
struct Upload {
  std::string filename;
  std::string content_type = "application/octet-stream";
  std::string data;
  // The form field of the file's part; empty: the file's number.
  std::string field = {};
  // When fd >= 0 the file's bytes are streamed from this open file, from its
  // current offset to its end, instead of `data`; the file is not closed.
  // Only the last file of a request may be streamed.
  int fd = -1;
};

struct Variable {
  std::string name;
  std::variant<Json, Upload, std::vector<Upload>> value;
};

}  // namespace gqlclient
