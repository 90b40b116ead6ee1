// An HTTP client on libcurl, loaded on first use so that commands that make
// no request do not pay for it at start-up. TLS is verified against the
// system's roots, or those SSL_CERT_FILE and SSL_CERT_DIR name; the proxy
// variables (http_proxy, https_proxy, no_proxy) are honoured. No redirect is
// followed unless the request asks for it (Request::redirects): a request may
// carry a secret or have its answer stored, and a redirect would hand either to
// another host. Replies may come gzip-encoded, one layer of it: a reply in any
// other content encoding, or in a transfer coding other than chunked, fails; a
// body kept in the response is bounded after decoding (Request::max_body).
// Every transfer is bounded in its silences, not in its length: the
// connection, the wait for the reply's headers after the request went out,
// and any stretch without a byte in either direction each have a time limit,
// so a slow but moving upload or download goes on while a stalled peer fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "http/fwd.h"

namespace http {

// The default bound of a body kept in a Response.
inline constexpr size_t kMaxBody = 64 * 1024 * 1024;
// The default bounds of a transfer's silences, in milliseconds.
inline constexpr long kConnectTimeoutMs = 60'000;
inline constexpr long kReplyTimeoutMs = 60'000;
inline constexpr long kIdleTimeoutMs = 60'000;
// The default bound of all header and trailer lines of a transfer: below
// libcurl's own bound of a reply's headers (300 KiB, which leaves out the
// trailer), so that this one names the reason.
inline constexpr size_t kMaxHeaderBytes = 256 * 1024;
// An error text quotes at most this much of a reply's body.
using base::kExcerptBytes;
// The most redirects a request that follows them follows.
inline constexpr int kMaxRedirects = 10;

// Which redirects a request follows. The body of a redirect is never read,
// whether it is followed or not.
enum class Redirects {
  // None: a reply of status 3xx is an error naming its status.
  kNone,
  // Those of status 301, 302, 303, 307 and 308 with a Location, at most
  // kMaxRedirects, to any host but never from https to http nor to another
  // scheme, resent with the same method and headers, except that to
  // another origin (and from then on) only the request's Accept,
  // Accept-Language and User-Agent headers are sent: any other may carry a
  // secret (Authorization, a cookie, an API key). For requests
  // without a body that carry no secret and whose answer is not stored (a
  // storage download): a redirect of a request with a body is an error, as
  // under kNone. Another 3xx, or one without a Location, is the response.
  kFollow,
};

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
  long timeout_ms = 0;  // the whole request, redirects included; 0: no limit
  // Each 0: no limit. The connection: resolving, connecting, a proxy's
  // tunnel and the TLS handshake.
  long connect_timeout_ms = kConnectTimeoutMs;
  // From the request's last byte sent to the end of the reply's headers.
  long reply_timeout_ms = kReplyTimeoutMs;
  // Once connected: no byte of the request or the reply sent or received.
  long idle_timeout_ms = kIdleTimeoutMs;
  // All header lines of the replies of a request (redirects and interim
  // replies included) and the trailer of a chunked body, counted as they
  // arrive.
  size_t max_header_bytes = kMaxHeaderBytes;
  // A body kept in the response (no sink) longer than this ends the transfer
  // with an error.
  size_t max_body = kMaxBody;
  // Of a body kept in the response whose status is not 2xx, only the first
  // error_body_head bytes are kept (Response::body_size counts them all).
  size_t error_body_head = SIZE_MAX;
  Redirects redirects = Redirects::kNone;
  // When set, called with the final response's status before any of its body
  // reaches the sink; false leaves the body unread and ends the transfer,
  // which still gives the response (with its status, without a body).
  std::function<bool(long status)> accept_status;
  // When set, asked about once a second while the transfer waits, and at
  // once when a signal cuts the wait short; true ends the transfer with an
  // error ("stopped").
  std::function<bool()> stopped;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // in the order received, of the final response
  std::string body;             // empty when the body was given to a callback
  uint64_t body_size = 0;       // the bytes of a body kept here, also those not kept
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

// The head of a reply's body for an error text (base/format.h).
using base::Excerpt;

// The process's default client (fwd.h declares it too).
Client& DefaultClient();

// The error when libcurl cannot be loaded.
extern const base::Error ErrUnavailable;

}  // namespace http
