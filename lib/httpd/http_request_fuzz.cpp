// libFuzzer target: any bytes a client sends as an HTTP request are read, as
// a connection reads them, into a request or refused with an answer (header
// or trailer too large, malformed, body too large) within the limits of a
// connection, alike whether they arrive at once or in pieces, and a request
// read is routed and answered (path clean-up, redirects, files and ranges):
// never a crash or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httpd/mux.h"
#include "httpd/server.h"

namespace {

using namespace httpd;

constexpr size_t kBodyLimit = 4096;

const ServeMux& TheMux() {
  static const base::EmbeddedFile files[] = {{"www/index.html", "<p>"},
                                             {"www/assets/a.js", "0123456789"},
                                             {"www/assets/img/c.svg", "<svg/>"}};
  static const ServeMux mux = [] {
    ServeMux m;
    m.Handle("/", [](const Request& req) { return ServeFile(req, files, "www"); });
    m.Handle("/query",
             [](const Request& req) { return TextResponse(req, http::status::ok, req.body()); });
    return m;
  }();
  return mux;
}

// Every refusal is answered with a client error, or not at all (the request
// stopped short).
void CheckRefusal(const ReadFailure& failure) {
  if (failure.status && static_cast<int>(*failure.status) / 100 != 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto request = ReadRequest(bytes, kBodyLimit);
  // How the bytes arrive must not change whether a request is read, nor what
  // (a request with several faults may be refused for another of them). Pieces
  // of one byte are left out: Beast 1.81's parser asserts, wrongly, that a last
  // chunk it asked more bytes for comes back with at least two more.
  auto in_pieces = ReadRequest(bytes, kBodyLimit, 2 + size % 60);
  if (request.has_value() != in_pieces.has_value()) std::abort();
  if (!request) {
    CheckRefusal(request.error());
    CheckRefusal(in_pieces.error());
    return 0;
  }
  if (request->method_string() != in_pieces->method_string() ||
      request->target() != in_pieces->target() || request->body() != in_pieces->body())
    std::abort();
  if (request->body().size() > kBodyLimit) std::abort();
  (void)TheMux().Respond(*request);
  return 0;
}
