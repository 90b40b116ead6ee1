// An HTTP client on libcurl, loaded on first use so that commands that make
// no request do not pay for it at start-up. TLS is verified against the
// system's roots; the proxy variables (http_proxy, https_proxy, no_proxy)
// are honoured; redirects are followed (at most 10) and an Authorization
// header is never sent to another host after a redirect. Replies may come
// gzip-encoded (no other encoding is offered); a body kept in the response is
// bounded after decoding (Request::max_body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

// The default bound of a body kept in a Response.
inline constexpr size_t kMaxBody = 64 * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // When upload_fd >= 0 the body is streamed from that open file instead of
  // `body`, upload_size bytes from its current offset, with Content-Length
  // set; the file is not closed.
  int upload_fd = -1;
  int64_t upload_size = -1;
  // With upload_fd: bytes sent before and after the file's bytes (a form
  // around a file); Content-Length counts all three.
  std::string upload_head;
  std::string upload_tail;
  long timeout_ms = 0;  // 0: no limit
  // A body kept in the response (no sink) longer than this ends the transfer
  // with an error.
  size_t max_body = kMaxBody;
  bool follow_redirects = true;
  // When set, called with the final response's status before any of its body
  // reaches the sink; false leaves the body unread and ends the transfer,
  // which still gives the response (with its status, without a body).
  std::function<bool(long status)> accept_status;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // in the order received, of the final response
  std::string body;             // empty when the body was given to a callback
  // The first header of that name (case-insensitive), or empty.
  std::string HeaderValue(std::string_view name) const;
};

// Receives the response body piece by piece; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

class Client {
 public:
  virtual ~Client() = default;
  // A transport failure is an error; any HTTP status is a response.
  virtual base::Expected<Response> Do(const Request& request, const BodySink& sink = {}) = 0;
};

// The process's default client.
Client& DefaultClient();

// The error when libcurl cannot be loaded.
extern const base::Error ErrUnavailable;

}  // namespace http
