// libFuzzer target: any .env text gives a table of entries, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorvel::dotenv::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
