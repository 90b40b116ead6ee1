// Small file-system helpers over POSIX calls: errors that name the operation
// and the path and keep "does not exist" recognisable, bounded reads of regular files and an owned
// file descriptor.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace files {

// Causes of the errors below, for base::Is.
extern const base::Error ErrNotExist;  // "file does not exist" (ENOENT)
extern const base::Error ErrExist;     // "file already exists" (EEXIST)
extern const base::Error ErrTooLarge;  // "file too large", the cause of ReadFile's size error

// "<op> <path>: <system message>", wrapping ErrNotExist or ErrExist when the
// error number is ENOENT or EEXIST.
base::Error PathError(std::string_view op, std::string_view path, int errnum);

base::Expected<struct stat> Stat(const std::string& path);
// As Stat, but a symbolic link is examined itself, not followed.
base::Expected<struct stat> Lstat(const std::string& path);

// The size cap of ReadFile unless a caller gives its own.
inline constexpr size_t kDefaultMaxRead = 16 << 20;

// Reads the whole file at path. Only regular files are read (a folder, a pipe
// or a device is an error, and opening never blocks), and at most max_size
// bytes: a larger file is "read <path>: file larger than <max_size> bytes",
// wrapping ErrTooLarge.
base::Expected<std::string> ReadFile(const std::string& path, size_t max_size = kDefaultMaxRead);

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();
  // Closes now, reporting the system's error for the path.
  base::Expected<void> Close(std::string_view path);

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; the error names "open" and the path.
base::Expected<Fd> Open(const std::string& path, int flags, mode_t mode = 0666);

// Writes all of data, retrying short writes; the error names "write" and path.
base::Expected<void> WriteAll(int fd, std::string_view data, std::string_view path);

}  // namespace files
