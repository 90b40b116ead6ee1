/*
 * Wraps POSIX file calls so that a failure comes back as a base::Error naming the operation and
 * the path. System failures go through PathError, which is handed errno right after the failing
 * call. ReadFile opens through Open and holds the descriptor in an Fd, so that its early returns
 * close it too.
 */
#include "files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace files {

const base::Error ErrNotExist = base::Error::New("file does not exist");
const base::Error ErrExist = base::Error::New("file already exists");
const base::Error ErrTooLarge = base::Error::New("file too large");

base::Error PathError(std::string_view op, std::string_view path, int errnum) {
  // System messages in lower case, as every error text of the tool.
  std::string message = std::strerror(errnum);
  if (!message.empty())
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  std::string text = base::Format("%s %s: %s", op, path, message);
  // Only these two numbers get a cause that base::Is can find; the others carry text alone.
  if (errnum == ENOENT) return base::Error::Wrap(std::move(text), ErrNotExist);
  if (errnum == EEXIST) return base::Error::Wrap(std::move(text), ErrExist);
  return base::Error::New(std::move(text));
}

base::Expected<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(PathError("stat", path, errno));
  return st;
}

base::Expected<struct stat> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(PathError("lstat", path, errno));
  return st;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

base::Expected<void> Fd::Close(std::string_view path) {
  // Released first, so the destructor cannot close the number again, even when close fails. An
  // empty Fd succeeds. EINTR is not reported or retried, since a second close could hit a number
  // already reused elsewhere.
  int fd = Release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return base::Fail(PathError("close", path, errno));
  }
  return {};
}

base::Expected<Fd> Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  return Fd(fd);
}

base::Expected<void> WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(PathError("write", path, errno));
    }
    // After a short write only the rest is sent: if 4 of 10 bytes went out, the next round offers
    // 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

base::Error TooLarge(std::string_view path, size_t max_size) {
  return base::Error::Wrap(base::Format("read %s: file larger than %d bytes", path, max_size),
                           ErrTooLarge);
}

}  // namespace

base::Expected<std::string> ReadFile(const std::string& path, size_t max_size) {
  // Non-blocking, so that opening a named pipe does not wait for a writer.
  BASE_ASSIGN_OR_RETURN(auto fd, Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  // Asked of the open descriptor, not the path, so the answer is about the very file that is read.
  if (::fstat(fd.get(), &st) != 0) return base::Fail(PathError("read", path, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(PathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return base::Fail(base::Format("read %s: not a regular file", path));
  }
  // Spares reading a file already known to be too big; the check in the loop keeps the cap
  // whatever size was reported here. Both allow exactly max_size bytes.
  if (static_cast<uint64_t>(st.st_size) > max_size) {
    return base::Fail(TooLarge(path, max_size));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > max_size) {
      return base::Fail(TooLarge(path, max_size));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace files
