// Read-only files compiled into the binary.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/embedded.h"
#include "base/error.h"

namespace quorvel::assets {

using EmbeddedFile = base::EmbeddedFile;

// A tree of embedded files looked up by name.
class FileTree {
 public:
  explicit FileTree(std::span<const EmbeddedFile> files) : files_(files) {}
  // The bytes of the file; "open <name>: file does not exist" (files::ErrNotExist) otherwise.
  base::Expected<std::string_view> ReadFile(std::string_view name) const;
  std::span<const EmbeddedFile> Files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
};

// The images: "images/placeholder_tool_cover.png", a square PNG.
const FileTree& Image();

// The development web page, built from the files under web/: "spa/index.html"
// and the files it loads.
const FileTree& Spa();

inline constexpr char kPlaceholderCoverName[] = "images/placeholder_tool_cover.png";

// Writes the placeholder cover image to path, creating the file (0666 before
// the umask) or emptying an existing one. A symbolic link at path is not
// followed: writing through it fails.
base::Expected<void> CopyToolPlaceholderCover(const std::string& path);

}  // namespace quorvel::assets
