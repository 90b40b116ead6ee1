// libFuzzer target: client JSON as a request body, a WebSocket message and
// GET variables must decode to request parameters or an error, within its
// memory budget (never a crash, a hang or unbounded memory).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graphql/multipart.h"
#include "graphql/request.h"
#include "graphql/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = gqlserver::RawValueFromJSON(text)) {
    (void)value->ToJSON();
    if (const gqlserver::RawValue* payload = value->Get("payload"))
      (void)gqlserver::ParamsFromJson(*payload);
    (void)gqlserver::ParamsFromJson(std::move(*value));
  }
  // The same bytes as a multipart body (boundary "X").
  gqlserver::MultipartLimits limits;
  limits.max_upload_size = 1 << 16;
  limits.max_memory = 1 << 16;
  (void)gqlserver::ParseMultipartRequest("multipart/form-data; boundary=X", text, limits);
  return 0;
}
