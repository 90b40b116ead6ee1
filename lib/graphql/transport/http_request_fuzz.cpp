// libFuzzer target: any bytes a client sends as an HTTP request are read
// into a request or refused with an answer (header or trailer too large,
// malformed, body too large) within the limits of a connection, and a
// request read is answered, never a crash or unbounded memory.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  transport::Handler& handler = TheHandler();
  auto request = transport::ReadRequest(bytes, handler.body_limit());
  if (!request) {
    // Every refusal is answered with a client error.
    if (request.error().status && static_cast<int>(*request.error().status) / 100 != 4)
      std::abort();
    return 0;
  }
  if (request->body().size() > handler.body_limit()) std::abort();
  (void)handler.Respond(*request);
  return 0;
}
