// libFuzzer target: any bytes a client sends as an HTTP request are read, as
// a connection reads them, into a request or refused with an answer (header
// or trailer too large, malformed, body too large) within the limits of a
// connection, alike whether they arrive at once or in pieces, and a request
// read is answered: never a crash or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graphql/transport/handler.h"

namespace {

using namespace graphql;

// Takes every request that decodes and answers it with one response.
class Echo : public Processor {
 public:
  Started Start(RawParams params, const StartOptions&) override {
    Started s;
    s.failure = ErrorResponse(params.query);
    s.failure_kind = RequestFailure::kInvalid;
    return s;
  }
};

transport::Handler& TheHandler() {
  static Echo echo;
  static transport::Handler handler(echo, [] {
    transport::Options options;
    options.max_body_size = 4096;
    options.multipart.max_upload_size = 4096;
    options.multipart.max_memory = 4096;
    options.operation_threads = 1;
    return options;
  }());
  return handler;
}

// Every refusal is answered with a client error, or not at all (the request
// stopped short).
void CheckRefusal(const transport::ReadFailure& failure) {
  if (failure.status && static_cast<int>(*failure.status) / 100 != 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  transport::Handler& handler = TheHandler();
  auto request = transport::ReadRequest(bytes, handler.body_limit());
  // How the bytes arrive must not change whether a request is read, nor what
  // (a request with several faults may be refused for another of them). Pieces
  // of one byte are left out: Beast 1.81's parser asserts, wrongly, that a last
  // chunk it asked more bytes for comes back with at least two more.
  auto in_pieces = transport::ReadRequest(bytes, handler.body_limit(), 2 + size % 60);
  if (request.has_value() != in_pieces.has_value()) std::abort();
  if (!request) {
    CheckRefusal(request.error());
    CheckRefusal(in_pieces.error());
    return 0;
  }
  if (request->method_string() != in_pieces->method_string() ||
      request->target() != in_pieces->target() || request->body() != in_pieces->body())
    std::abort();
  if (request->body().size() > handler.body_limit()) std::abort();
  (void)handler.Respond(*request);
  return 0;
}
