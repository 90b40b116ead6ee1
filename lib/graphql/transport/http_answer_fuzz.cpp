// libFuzzer target: any request a connection reads (httpd::ReadRequest) is
// answered by the GraphQL handler, whatever its method, target, headers and
// body (GET parameters, JSON, multipart): never a crash or unbounded memory.
// Its seeds are those of http_request_fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graphql/transport/handler.h"
#include "httpd/server.h"

namespace {

using namespace gqlserver;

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
  auto request = httpd::ReadRequest(bytes, handler.body_limit());
  if (!request) return 0;
  (void)handler.Respond(*request);
  return 0;
}
