// libFuzzer target: any output of the app's reader command gives an app
// definition or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/appdevsession/definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quorvel::appdevsession::ParseAppDefinition(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
