// The archive file being written: created without following a symbolic link
// at its path, written through a buffer, and closed with every error
// reported, so that a truncated archive is never taken for a finished one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fsutil/walk.h"

namespace quorvel::archive {

class ArchiveFile {
 public:
  // Creates the file, or empties an existing one, for reading and writing
  // (0666 less the creation mask).
  static base::Expected<ArchiveFile> Create(const std::string& path);

  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ~ArchiveFile();

  base::Expected<void> Write(std::string_view data);
  base::Expected<void> WriteZeros(size_t count);
  // Copies the content of the open file `in` (found at `path`), which must be
  // the regular file that `expected` describes and keep its size to the end
  // of the copy: a file replaced, shrunk or grown meanwhile is an error, not
  // a corrupt entry. With `crc` the copy also computes the content's CRC-32.
  base::Expected<void> CopyFrom(int in, const std::string& path, const struct stat& expected,
                                uint32_t* crc);
  // Overwrites bytes written earlier at `offset`.
  base::Expected<void> Patch(uint64_t offset, std::string_view data);
  // Flushes what is buffered and closes the file; safe to call once.
  base::Expected<void> Close();

  uint64_t offset() const { return offset_; }
  // Whether the stat record describes this very file.
  bool IsSelf(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }

 private:
  ArchiveFile(int fd, std::string path, dev_t dev, ino_t ino);
  base::Expected<void> Flush();
  base::Expected<void> WriteAll(const char* data, size_t size);
  base::Error WriteError(int errnum) const;
  base::Expected<void> CopyInKernel(int in, const std::string& path, int64_t& left);

  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::vector<char> buffer_;
  size_t used_ = 0;
  uint64_t offset_ = 0;   // bytes written so far, buffered ones included
  uint64_t flushed_ = 0;  // bytes already in the file
};

inline const timespec& ModificationTime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// An open file descriptor, closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  int get() const { return fd_; }
  // Closes now and reports the error of closing.
  base::Expected<void> Close(const std::string& path);

 private:
  int fd_;
};

// Opens the regular file of a walk entry for reading, relative to its folder,
// without blocking on a named pipe put in its place (`follow`: whether a
// symbolic link there is followed). CopyFrom checks that it is still the file
// that was examined.
base::Expected<FileHandle> OpenRegular(const fsutil::WalkEntry& entry, bool follow);

// Walks the source folder of an archive: a walk error stops it; excluded
// paths, paths whose base name `is_archive_name` recognises and the archive
// file itself are left out; `add` is called for every other path, the source
// folder itself included (its rel is ".").
base::Expected<void> WalkSource(
    const std::string& source, const ArchiveFile& archive, const std::vector<std::string>& patterns,
    const std::function<bool(std::string_view base)>& is_archive_name,
    const std::function<base::Expected<void>(const fsutil::WalkEntry&)>& add);

// The result of writing an archive: the walk's error first, else the error of
// finishing and closing it.
base::Expected<void> FirstError(base::Expected<void> walked, base::Expected<void> finished);

}  // namespace quorvel::archive
