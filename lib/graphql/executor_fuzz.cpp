// libFuzzer target: any input, as a document (before the first NUL byte)
// and its variables as JSON (after it), run by the typed executor on the
// library schema of exec/test_schema.h through the server, must give
// responses or errors within the answer limit (never a crash, a hang or a
// leak). Built and run by scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "graphql/exec/test_schema.h"
#include "graphql/internal/pool.h"
#include "graphql/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gqlserver::WorkerPool pool(2);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  gqlserver::RawParams params;
  params.query = std::string(text.substr(0, nul));
  if (nul != std::string_view::npos) {
    auto variables = gqlserver::RawValueFromJSON(text.substr(nul + 1));
    if (!variables) return 0;
    params.variables = std::move(*variables);
  }
  // A library of its own per input: mutations change it.
  auto library = std::make_shared<gqlserver::exec_test::Library>();
  library->max_many = 2000;
  auto schema = gqlserver::exec_test::LibrarySchema(library);
  gqlserver::ServerOptions options;
  options.pool = &pool;
  options.parse.max_tokens = 20000;
  gqlserver::Server server(*schema, options);
  gqlserver::StartOptions start;
  start.max_response_bytes = 256 * 1024;
  gqlserver::Started started = server.Start(std::move(params), start);
  if (started.failure) {
    (void)gqlserver::WriteResponse(*started.failure);
    return 0;
  }
  std::stop_source stop;
  // A subscription has no field here; anything else gives few responses.
  for (int i = 0; i < 16; ++i) {
    auto r = started.stream->Next(stop.get_token());
    if (!r) break;
    (void)gqlserver::WriteResponse(*r);
  }
  return 0;
}
