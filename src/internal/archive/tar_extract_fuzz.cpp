// libFuzzer target: any archive is extracted into a throw-away folder or
// refused; nothing may be written beside that folder, and no temporary file
// of a partly written entry may stay inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal/archive/archive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char tmpl[] = "/tmp/tar-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) return 0;
  const fs::path parent = tmpl;
  const fs::path target = parent / "out";
  fs::create_directory(target);
  size_t offset = 0;
  auto reader = [&](char* buffer, size_t n) -> base::Expected<size_t> {
    n = std::min(n, size - offset);
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return n;
  };
  (void)quorvel::archive::TarExtract(reader, target.string());
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path() != target) {
      std::fprintf(stderr, "written outside the target: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".quorvel-download-")) {
      std::fprintf(stderr, "a temporary file stayed: %s\n", it->path().c_str());
      std::abort();
    }
  }
  fs::remove_all(parent, ec);
  return 0;
}
