#include "http/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/format.h"
#include "base/strings.h"
#include "http/silence.h"

namespace http {

const base::Error ErrUnavailable = base::Error::New("the HTTP library libcurl cannot be loaded");

namespace {

// The few libcurl functions used, resolved from the shared library on first use.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  const char* (*easy_strerror)(CURLcode);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

const CurlApi* LoadCurl() {
  static const CurlApi* api = []() -> const CurlApi* {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static CurlApi a;
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    sym(a.global_init, "curl_global_init");
    sym(a.easy_init, "curl_easy_init");
    sym(a.easy_setopt, "curl_easy_setopt");
    sym(a.easy_perform, "curl_easy_perform");
    sym(a.easy_cleanup, "curl_easy_cleanup");
    sym(a.easy_getinfo, "curl_easy_getinfo");
    sym(a.slist_append, "curl_slist_append");
    sym(a.slist_free_all, "curl_slist_free_all");
    sym(a.easy_strerror, "curl_easy_strerror");
    sym(a.url, "curl_url");
    sym(a.url_cleanup, "curl_url_cleanup");
    sym(a.url_set, "curl_url_set");
    sym(a.url_get, "curl_url_get");
    sym(a.free, "curl_free");
    if (!ok || a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &a;
  }();
  return api;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  const CurlApi* api;
  CURL* curl;
  const Request* request;
  const BodySink* sink;
  Response response;
  int64_t upload_left = 0;
  size_t head_sent = 0;
  size_t tail_sent = 0;
  int upload_errno = 0;
  bool sink_stopped = false;
  bool body_too_large = false;
  bool status_checked = false;
  bool status_refused = false;

  // The silences, set up once the transfer's bounds are known.
  SilenceJudge judge{{}, base::SystemClock()};
  // The status of the reply's header block in progress.
  long block_status = 0;
  size_t header_bytes = 0;
  // Why a callback ended the transfer, when it did.
  std::string failure;
  // The Location of a redirect to follow, as given; its body is left unread.
  std::string location;
  long redirect_status = 0;

  void Touch() { judge.Moved(); }
};

// Calls `each` with every item of a comma-separated list of codings,
// trimmed and lower-cased, leaving out empty ones; false from `each` stops
// the walk, and is then returned.
template <class Each>
bool EachCoding(std::string_view list, Each each) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string coding = base::Lower(base::TrimBlanks(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!coding.empty() && !each(coding)) return false;
  }
  return true;
}

// Whether the Content-Encoding headers name no coding but one layer of
// gzip: libcurl would decode deflate, brotli, zstd and chains of them.
bool AcceptedEncoding(const std::vector<Header>& headers, std::string& named) {
  int gzip = 0;
  for (const Header& h : headers) {
    if (strcasecmp(h.name.c_str(), "Content-Encoding") != 0) continue;
    named += named.empty() ? h.value : ", " + h.value;
    if (!EachCoding(h.value, [&](const std::string& coding) {
          return coding == "identity" || (coding == "gzip" && ++gzip <= 1);
        })) {
      return false;
    }
  }
  return true;
}

// The first transfer coding of the Transfer-Encoding headers other than
// chunked, or empty: libcurl would decode gzip and deflate there too, below
// the one layer of gzip the content encoding is allowed.
std::string RefusedTransferCoding(const std::vector<Header>& headers) {
  std::string refused;
  for (const Header& h : headers) {
    if (strcasecmp(h.name.c_str(), "Transfer-Encoding") != 0) continue;
    if (!EachCoding(h.value, [&](const std::string& coding) {
          if (coding != "chunked") refused = coding;
          return refused.empty();
        })) {
      break;
    }
  }
  return refused;
}

// Whether a client that follows redirects follows a Location of a reply of
// this status.
bool FollowedStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  t->Touch();
  if (!t->status_checked && t->request->accept_status) {
    // Only the final response's body reaches this callback.
    t->status_checked = true;
    long status = 0;
    t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->request->accept_status(status)) {
      t->status_refused = true;
      return 0;
    }
  }
  if (t->sink != nullptr && *t->sink) {
    if (!(*t->sink)(chunk)) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    Response& r = t->response;
    if (chunk.size() > t->request->max_body - r.body_size) {
      t->body_too_large = true;
      return 0;
    }
    if (r.body_size == 0) t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &r.status);
    r.body_size += chunk.size();
    size_t keep = r.status >= 200 && r.status <= 299 ? chunk.size()
                  : r.body.size() < t->request->error_body_head
                      ? std::min(chunk.size(), t->request->error_body_head - r.body.size())
                      : 0;
    r.body.append(chunk.substr(0, keep));
  }
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  t->Touch();
  t->header_bytes += line.size();
  if (t->header_bytes > t->request->max_header_bytes) {
    t->failure = base::Format("the reply's header and trailer lines are larger than %d bytes",
                              t->request->max_header_bytes);
    return 0;
  }
  // A new status line starts the headers of the next response (redirect, 100).
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    size_t space = line.find(' ');
    t->block_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of a header block; interim replies (1xx) are followed by another.
    if (t->block_status >= 200 && !t->judge.headers_done()) {
      t->judge.HeadersEnded();
      if (t->block_status >= 300 && t->block_status <= 399) {
        // The redirect's body is never read, so no bound need count it.
        const Request& r = *t->request;
        bool follows = r.redirects == Redirects::kFollow && r.body.empty() && r.upload_fd < 0;
        std::string location = follows && FollowedStatus(t->block_status)
                                   ? t->response.HeaderValue("Location")
                                   : std::string();
        if (!location.empty()) {
          t->location = std::move(location);
          t->redirect_status = t->block_status;
          return 0;
        }
        if (!follows) {
          t->failure = base::Format("the reply is a redirect (status %d), which is not followed",
                                    t->block_status);
          return 0;
        }
      }
      if (std::string coding = RefusedTransferCoding(t->response.headers); !coding.empty()) {
        t->failure = base::Format("the reply's transfer coding %q is not chunked", coding);
        return 0;
      }
      if (std::string named; !AcceptedEncoding(t->response.headers, named)) {
        t->failure = base::Format("the reply's content encoding %q is not gzip", named);
        return 0;
      }
    }
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
      s.remove_suffix(1);
    }
    return s;
  };
  t->response.headers.push_back(
      {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return size * n;
}

// Copies what is left of `text` after `sent` bytes; the count of bytes copied.
size_t CopyPart(const std::string& text, size_t& sent, char* buffer, size_t want) {
  size_t n = std::min(want, text.size() - sent);
  std::memcpy(buffer, text.data() + sent, n);
  sent += n;
  return n;
}

size_t OnUpload(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->Touch();
  size_t want = size * n;
  const Request& r = *t->request;
  if (t->head_sent < r.upload_head.size())
    return CopyPart(r.upload_head, t->head_sent, buffer, want);
  if (t->upload_left == 0) return CopyPart(r.upload_tail, t->tail_sent, buffer, want);
  if (static_cast<int64_t>(want) > t->upload_left) want = static_cast<size_t>(t->upload_left);
  ssize_t got;
  do {
    got = ::read(t->request->upload_fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The file ended early or failed: abort rather than send a short body.
    t->upload_errno = got < 0 ? errno : EIO;
    return CURL_READFUNC_ABORT;
  }
  t->upload_left -= got;
  return static_cast<size_t>(got);
}

// Called before each request, once its connection (tunnel and TLS
// included) is ready; a redirect makes a new request.
int OnRequestStart(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->judge.RequestStarted();
  t->block_status = 0;
  return CURL_PREREQFUNC_OK;
}

// Called often while bytes move and about once a second while none do: the
// silences are judged here.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stopped && t->request->stopped()) {
    t->failure = "stopped";
    return 1;
  }
  std::string failure = t->judge.Judge(dlnow, ultotal, ulnow);
  if (failure.empty()) return 0;
  t->failure = std::move(failure);
  return 1;
}

// "Get", "Post": the method as an error names it.
std::string Verb(const std::string& method) {
  std::string verb = method.empty() ? "GET" : method;
  verb[0] = static_cast<char>(std::toupper(verb[0]));
  for (size_t i = 1; i < verb.size(); ++i) verb[i] = static_cast<char>(std::tolower(verb[i]));
  return verb;
}

base::Error RequestError(const Request& request, const std::string& url, std::string_view reason) {
  return base::Error::New(base::Format("%s %q: %s", Verb(request.method), url, reason));
}

// An absolute address and its origin: scheme, host and port, lower-cased;
// all empty when it cannot be read.
struct Address {
  std::string url;
  std::string scheme, host, port;
  bool SameOrigin(const Address& o) const {
    return scheme == o.scheme && host == o.host && port == o.port;
  }
};

// `reference` (a Location, perhaps relative) resolved against `base`, as
// libcurl would resolve it; `base` itself when `reference` is empty.
Address Resolve(const CurlApi& api, const std::string& base, const std::string& reference) {
  Address address;
  CURLU* u = api.url();
  if (u == nullptr) return address;
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (api.url_set(u, CURLUPART_URL, base.c_str(), kFlags) == CURLUE_OK &&
      (reference.empty() ||
       api.url_set(u, CURLUPART_URL, reference.c_str(), kFlags) == CURLUE_OK)) {
    auto get = [&](CURLUPart part, std::string& out, bool lower) {
      char* text = nullptr;
      if (api.url_get(u, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || text == nullptr) return;
      out = lower ? base::Lower(text) : std::string(text);
      api.free(text);
    };
    get(CURLUPART_URL, address.url, false);
    get(CURLUPART_SCHEME, address.scheme, true);
    get(CURLUPART_HOST, address.host, true);
    get(CURLUPART_PORT, address.port, true);
  }
  api.url_cleanup(u);
  return address;
}

// Whether a request's header goes on to another origin a redirect named:
// only those of this list, which describe what the caller accepts and carry
// no secret; a cookie, a token or an API key, under whatever name, does not.
bool sendsAcrossOrigins(std::string_view name) {
  for (std::string_view safe : {"Accept", "Accept-Language", "User-Agent"}) {
    if (name.size() == safe.size() && strncasecmp(name.data(), safe.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// One request of a Do, to the address given or one a redirect named.
struct Hop {
  std::string url;
  // False once a redirect left the request's origin: from then on only the
  // request's headers that carry no secret are sent (sendsAcrossOrigins).
  bool same_origin = true;
  // Carried from hop to hop: the bound counts all the replies' lines.
  size_t header_bytes = 0;
};

// The reply of one hop: the response, or the address of a redirect to follow.
struct HopReply {
  Response response;
  std::string location;
  long redirect_status = 0;
};

class CurlClient : public Client {
 public:
  base::Expected<Response> Do(const Request& request, const BodySink& sink) override {
    const CurlApi* api = LoadCurl();
    if (api == nullptr) return base::Fail(ErrUnavailable);
    std::optional<Clock::time_point> deadline;
    if (request.timeout_ms > 0) {
      deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
    }
    Hop hop{request.url};
    for (int redirects = 0;; ++redirects) {
      BASE_ASSIGN_OR_RETURN(HopReply reply, Perform(api, request, sink, hop, deadline));
      if (reply.location.empty()) return std::move(reply.response);
      if (redirects == kMaxRedirects) {
        return base::Fail(
            RequestError(request, hop.url, base::Format("more than %d redirects", kMaxRedirects)));
      }
      Address from = Resolve(*api, hop.url, "");
      Address to = Resolve(*api, hop.url, reply.location);
      if (to.scheme != "https" && (to.scheme != "http" || from.scheme == "https")) {
        return base::Fail(RequestError(
            request, hop.url,
            base::Format("the reply is a redirect (status %d) to an address that is not %s, "
                         "which is not followed",
                         reply.redirect_status,
                         from.scheme == "https" ? "https" : "http or https")));
      }
      hop.same_origin = hop.same_origin && from.SameOrigin(to);
      hop.url = std::move(to.url);
    }
  }

 private:
  static base::Expected<HopReply> Perform(const CurlApi* api, const Request& request,
                                          const BodySink& sink, Hop& hop,
                                          std::optional<Clock::time_point> deadline) {
    CURL* curl = api->easy_init();
    if (curl == nullptr) return base::Fail(ErrUnavailable);
    curl_slist* headers = nullptr;
    struct Cleanup {
      const CurlApi* api;
      CURL* curl;
      curl_slist** headers;
      ~Cleanup() {
        api->slist_free_all(*headers);
        api->easy_cleanup(curl);
      }
    } cleanup{api, curl, &headers};

    Transfer t{api, curl, &request, &sink, {}, request.upload_size};
    // A test may shorten the bounds (base::TestCapped), never lengthen them.
    auto capped = [](long ms) {
      return static_cast<long>(base::TestCapped(std::chrono::milliseconds(ms)).count());
    };
    long connect_ms = capped(request.connect_timeout_ms);
    SilenceBounds bounds{connect_ms, capped(request.reply_timeout_ms),
                         capped(request.idle_timeout_ms)};
    t.header_bytes = hop.header_bytes;
    auto set = api->easy_setopt;
    set(curl, CURLOPT_URL, hop.url.c_str());
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, so that a redirect's body is
    // never read and each hop is judged (OnHeader, Do).
    set(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // As OpenSSL's own default paths do, for the same roots as the
    // subscription's WebSocket.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      set(curl, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
      set(curl, CURLOPT_CAPATH, dir);
    }
    set(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    set(curl, CURLOPT_WRITEFUNCTION, OnBody);
    set(curl, CURLOPT_WRITEDATA, &t);
    set(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    set(curl, CURLOPT_HEADERDATA, &t);
    set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A libcurl older than 7.80 has no such call: the silences then count
    // from the start, the connection's included.
    bool prereq = set(curl, CURLOPT_PREREQFUNCTION, OnRequestStart) == CURLE_OK;
    t.judge = SilenceJudge(bounds, base::SystemClock(), !prereq);
    set(curl, CURLOPT_PREREQDATA, &t);
    set(curl, CURLOPT_NOPROGRESS, 0L);
    set(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    set(curl, CURLOPT_XFERINFODATA, &t);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      set(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }
    if (connect_ms > 0) set(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);

    const std::string& method = request.method;
    if (request.upload_fd >= 0) {
      set(curl, CURLOPT_UPLOAD, 1L);
      set(curl, CURLOPT_READFUNCTION, OnUpload);
      set(curl, CURLOPT_READDATA, &t);
      set(curl, CURLOPT_INFILESIZE_LARGE,
          static_cast<curl_off_t>(request.upload_head.size() + request.upload_size +
                                  request.upload_tail.size()));
      if (method != "PUT") set(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      headers = api->slist_append(headers, "Expect:");
    } else if (method == "GET") {
      set(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      set(curl, CURLOPT_NOBODY, 1L);
    } else {
      set(curl, CURLOPT_POSTFIELDS, request.body.data());
      set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      if (method != "POST") set(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      headers = api->slist_append(headers, "Expect:");
    }
    for (const Header& h : request.headers) {
      if (!hop.same_origin && !sendsAcrossOrigins(h.name)) continue;
      std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
      headers = api->slist_append(headers, line.c_str());
    }
    if (headers != nullptr) set(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = api->easy_perform(curl);
    hop.header_bytes = t.header_bytes;
    if (!t.location.empty()) return HopReply{{}, std::move(t.location), t.redirect_status};
    if (rc != CURLE_OK && !t.status_refused) {
      std::string reason = api->easy_strerror(rc);
      if (!t.failure.empty()) {
        reason = t.failure;
      } else if (rc == CURLE_OPERATION_TIMEDOUT && !t.judge.connected() && connect_ms > 0 &&
                 (request.timeout_ms <= 0 || connect_ms < request.timeout_ms)) {
        reason = t.judge.NoConnection();
      } else if (t.upload_errno != 0) {
        reason = base::Format("reading the upload: %s", std::strerror(t.upload_errno));
      } else if (t.sink_stopped) {
        reason = "body reader stopped";
      } else if (t.body_too_large) {
        reason = base::Format("the reply is larger than %d bytes", request.max_body);
      }
      return base::Fail(RequestError(request, hop.url, reason));
    }
    long status = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    return HopReply{std::move(t.response)};
  }
};

}  // namespace

std::string Response::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return h.value;
    }
  }
  return "";
}

Client& DefaultClient() {
  static CurlClient client;
  return client;
}

}  // namespace http
