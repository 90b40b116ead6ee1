/*
 * Serves files embedded in the binary from trees built on first use, and copies one to disk.
 */
#include "assets/assets.h"

#include <fcntl.h>

#include <cerrno>

#include "files/files.h"

namespace quorvel::assets {

// The files compiled in by the build (see CMakeLists.txt).
std::span<const EmbeddedFile> ImageFiles();
std::span<const EmbeddedFile> SpaFiles();

const FileTree& Image() {
  static const FileTree tree(ImageFiles());
  return tree;
}

const FileTree& Spa() {
  static const FileTree tree(SpaFiles());
  return tree;
}

base::Expected<std::string_view> FileTree::ReadFile(std::string_view name) const {
  // A linear scan for the exact name; the first match wins.
  for (const EmbeddedFile& f : files_) {
    if (f.name == name) return f.data;
  }
  return base::Fail(files::PathError("open", name, ENOENT));
}

base::Expected<void> CopyToolPlaceholderCover(const std::string& path) {
  BASE_ASSIGN_OR_RETURN(auto image, Image().ReadFile(kPlaceholderCoverName));
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
  // FIFO without a reader.
  BASE_ASSIGN_OR_RETURN(
      auto fd, files::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0666));
  BASE_TRY(files::WriteAll(fd.get(), image, path));
  return fd.Close(path);
}

}  // namespace quorvel::assets
