// libFuzzer target: any quorvel.toml text gives a manifest in one of its
// forms or an error, never a crash; a manifest that was read is written as
// JSON, and as TOML that reads back to the same manifest (when it names a
// library: only new manifests, which always do, are written as TOML).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/manifest/manifest.h"

using namespace quorvel::manifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = load(text)) {
    (void)m->ToJSON();
    bool named = !m->Python || !m->Python->Library.Key.empty();
    if (auto toml = m->ToTOML(); toml && named) {
      auto again = load(*toml);
      if (!again || !(*again == *m)) std::abort();
    }
  }
  if (auto v1 = loadV1(text)) {
    (void)v1->ToTOML();
    (void)v1->ToJSON();
  }
  if (auto v0 = loadV0(text)) (void)v0->ToManifest();
  return 0;
}
