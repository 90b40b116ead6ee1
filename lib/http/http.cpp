#include "http/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"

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
    if (!ok || a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &a;
  }();
  return api;
}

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
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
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
    if (chunk.size() > t->request->max_body - t->response.body.size()) {
      t->body_too_large = true;
      return 0;
    }
    t->response.body.append(chunk);
  }
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line starts the headers of the next response (redirect, 100).
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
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

class CurlClient : public Client {
 public:
  base::Expected<Response> Do(const Request& request, const BodySink& sink) override {
    const CurlApi* api = LoadCurl();
    if (api == nullptr) return base::Fail(ErrUnavailable);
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
    auto set = api->easy_setopt;
    set(curl, CURLOPT_URL, request.url.c_str());
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(curl, CURLOPT_MAXREDIRS, 10L);
    set(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    set(curl, CURLOPT_WRITEFUNCTION, OnBody);
    set(curl, CURLOPT_WRITEDATA, &t);
    set(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    set(curl, CURLOPT_HEADERDATA, &t);
    if (request.timeout_ms > 0) set(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);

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
      std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
      headers = api->slist_append(headers, line.c_str());
    }
    if (headers != nullptr) set(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = api->easy_perform(curl);
    if (rc != CURLE_OK && !t.status_refused) {
      std::string reason = api->easy_strerror(rc);
      if (t.upload_errno != 0) {
        reason = base::Format("reading the upload: %s", std::strerror(t.upload_errno));
      } else if (t.sink_stopped) {
        reason = "body reader stopped";
      } else if (t.body_too_large) {
        reason = base::Format("the reply is larger than %d bytes", request.max_body);
      }
      std::string verb = method.empty() ? "GET" : method;
      verb[0] = static_cast<char>(std::toupper(verb[0]));
      for (size_t i = 1; i < verb.size(); ++i) {
        verb[i] = static_cast<char>(std::tolower(verb[i]));
      }
      return base::Fail(base::Format("%s %q: %s", verb, request.url, reason));
    }
    long status = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    return std::move(t.response);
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
