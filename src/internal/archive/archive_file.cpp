/*
 * Writes archive files through a buffer and selects and opens the source files that go into them.
 * An archive is created first, so that the walk over the source can recognise it by device and
 * inode; entries are then written or copied in, earlier bytes may be patched, and closing flushes
 * the rest. Two counters tie the steps together: one for all bytes accepted, one for those already
 * in the file, their difference being what the buffer holds. Small writes and reads share that
 * buffer, while large contents may bypass it.
 */
#include "internal/archive/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "fsutil/walk.h"
#include "internal/archive/archive.h"

namespace quorvel::archive {

const base::Error ErrArchiveIsLink = base::Error::New("the archive path is a symbolic link");
const base::Error ErrFileChanged = base::Error::New("a file changed while it was archived");
const base::Error ErrUnsupportedFileType = base::Error::New("the file type cannot be archived");
const base::Error ErrInvalidTar = base::Error::New("invalid tar stream");
// Wraps ErrInvalidTar, so a search for the general error finds this one too. It must stay below
// ErrInvalidTar, since objects in one source file are initialised from top to bottom.
const base::Error ErrTruncatedTar = base::Error::Wrap("truncated tar stream", ErrInvalidTar);
const base::Error ErrOutsideTarget = base::Error::New("entry lies outside the target folder");
const base::Error ErrThroughLink =
    base::Error::New("entry would be written through a symbolic link");

namespace {

// Also the limit from which Write passes a piece straight to the file once the buffer is flushed.
constexpr size_t kBufferSize = 256 * 1024;
// Contents at least this large are copied by the kernel, file to file.
constexpr int64_t kInKernelCopy = 1024 * 1024;

}  // namespace

base::Expected<ArchiveFile> ArchiveFile::Create(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved because the lstat below may overwrite errno.
    int errnum = errno;
    struct stat st;
    // ELOOP also arises from a loop of links among the parent folders, so lstat confirms that the
    // last name itself is the link.
    if (errnum == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return base::Fail(base::Error::Wrap(
          base::Format("create archive %s: the path is a symbolic link", path), ErrArchiveIsLink));
    }
    return base::Fail(files::PathError("open", path, errnum));
  }
  // Device and inode identify the archive for IsSelf, whatever path the walk reaches it by.
  struct stat st{};
  fstat(fd, &st);
  return ArchiveFile(fd, path, st.st_dev, st.st_ino);
}

ArchiveFile::ArchiveFile(int fd, std::string path, dev_t dev, ino_t ino)
    : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino), buffer_(kBufferSize) {}

// The source gives up its descriptor, so its destructor does not close the file that now belongs
// to the new object.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      buffer_(std::move(other.buffer_)),
      used_(other.used_),
      offset_(other.offset_),
      flushed_(other.flushed_) {}

// Closes only: buffered bytes are dropped and no error is reported. A finished archive needs
// Close.
ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) close(fd_);
}

base::Error ArchiveFile::WriteError(int errnum) const {
  return files::PathError("write", path_, errnum);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. flushed_ grows
// with each part and stays right even when a later part fails; offset_ is left to the callers.
base::Expected<void> ArchiveFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(WriteError(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
    flushed_ += static_cast<uint64_t>(n);
  }
  return {};
}

base::Expected<void> ArchiveFile::Flush() {
  // The buffer counts as empty even if the write fails, so a later flush does not write the same
  // bytes again.
  size_t used = std::exchange(used_, 0);
  return WriteAll(buffer_.data(), used);
}

base::Expected<void> ArchiveFile::Write(std::string_view data) {
  offset_ += data.size();
  // With 262000 of the 262144 bytes used, a 512-byte piece does not fit: the buffer is flushed and
  // the piece starts a new one. Flushing first also keeps the order when a large piece goes
  // directly to the file.
  if (used_ + data.size() > buffer_.size()) {
    BASE_TRY(Flush());
    if (data.size() >= buffer_.size()) return WriteAll(data.data(), data.size());
  }
  std::memcpy(buffer_.data() + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

base::Expected<void> ArchiveFile::WriteZeros(size_t count) {
  static const char kZeros[4096] = {};
  while (count > 0) {
    size_t n = std::min(count, sizeof kZeros);
    BASE_TRY(Write(std::string_view(kZeros, n)));
    count -= n;
  }
  return {};
}

// Copies by copy_file_range while the kernel can; leaves `left` at what is
// still to copy when it cannot (another file system, no support).
base::Expected<void> ArchiveFile::CopyInKernel(int in, const std::string& path, int64_t& left) {
  // The kernel appends at the descriptor's position, so the buffered bytes, which belong before
  // the content, have to be in the file first.
  BASE_TRY(Flush());
#ifdef __linux__
  while (left > 0) {
    // Null offsets make both descriptors advance, so when the kernel gives up halfway, the read
    // loop in CopyFrom continues at the right byte.
    ssize_t n = copy_file_range(in, nullptr, fd_, nullptr, static_cast<size_t>(left), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        return {};
      }
      return base::Fail(files::PathError("copy", path, errno));
    }
    if (n == 0) break;  // the file ended early: reported by the caller's check
    left -= n;
    offset_ += static_cast<uint64_t>(n);
    flushed_ += static_cast<uint64_t>(n);
  }
#endif
  return {};
}

base::Expected<void> ArchiveFile::CopyFrom(int in, const std::string& path,
                                           const struct stat& expected, uint32_t* crc) {
  const int64_t size = expected.st_size;
  int64_t left = size;
  // A checksum needs the bytes in memory, so a copy with crc always takes the read loop. That loop
  // also finishes whatever the kernel left.
  if (crc == nullptr && size >= kInKernelCopy) BASE_TRY(CopyInKernel(in, path, left));
  uLong sum = crc ? crc32(0L, Z_NULL, 0) : 0;
  bool ended = false;
  while (left > 0 && !ended) {
    // Flushing a full buffer keeps want above zero, so a read of 0 can only mean the end of the
    // file. A 300 KiB file and an empty buffer give 256 KiB read, a flush, and 44 KiB left
    // buffered.
    if (used_ == buffer_.size()) BASE_TRY(Flush());
    size_t want = std::min(buffer_.size() - used_, static_cast<size_t>(left));
    ssize_t n = read(in, buffer_.data() + used_, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(files::PathError("read", path, errno));
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (crc) sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer_.data() + used_), n);
    used_ += static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
    left -= n;
  }
  struct stat st;
  // Examined after the copy, so that changes made during it are seen as well.
  if (fstat(in, &st) != 0) return base::Fail(files::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) {
    return base::Fail(base::Error::Wrap(
        base::Format("archive %s: the file was replaced while it was archived", path),
        ErrFileChanged));
  }
  // A file that shrank leaves left above zero; one that grew from 1000 to 1200 bytes leaves it at
  // zero, and only the new size shows it. By now the bytes are already in the archive, so the
  // caller must treat the archive as failed.
  if (left != 0 || st.st_size != size) {
    return base::Fail(base::Error::Wrap(
        base::Format("archive %s: the file changed size while it was read", path), ErrFileChanged));
  }
  if (crc) *crc = static_cast<uint32_t>(sum);
  return {};
}

// The range must lie within what was already written. If all of it is still buffered, it is
// changed in memory: with flushed_ at 262144, offset 262200 is buffer byte 56.
base::Expected<void> ArchiveFile::Patch(uint64_t offset, std::string_view data) {
  if (offset >= flushed_ && offset + data.size() <= offset_) {
    std::memcpy(buffer_.data() + (offset - flushed_), data.data(), data.size());
    return {};
  }
  // A range may begin in the file and end in the buffer; after the flush all of it is in the file.
  BASE_TRY(Flush());
  while (!data.empty()) {
    // pwrite leaves the file position alone, so later writes still append at the end.
    ssize_t n = pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(WriteError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

base::Expected<void> ArchiveFile::Close() {
  if (fd_ < 0) return {};
  // The result is held back so that the descriptor is closed even when the flush fails; the flush
  // error then takes precedence over one from closing.
  auto flushed = Flush();
  int rc = close(std::exchange(fd_, -1));
  int errnum = errno;
  if (!flushed) return flushed;
  if (rc != 0) return base::Fail(files::PathError("close", path_, errnum));
  return {};
}

}  // namespace quorvel::archive

namespace quorvel::archive {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Assigning a handle to itself would otherwise close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

base::Expected<void> FileHandle::Close(const std::string& path) {
  if (fd_ < 0) return {};
  // The descriptor is given up before the result is known, so the destructor does not close it a
  // second time after an error.
  if (close(std::exchange(fd_, -1)) != 0) return base::Fail(files::PathError("close", path, errno));
  return {};
}

base::Expected<FileHandle> OpenRegular(const fsutil::WalkEntry& entry, bool follow) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  // The name is looked up in the folder's open descriptor, so renaming a parent folder during the
  // walk does not lead to another file.
  FileHandle file(openat(entry.dir_fd, entry.name.c_str(), flags));
  if (file.get() < 0) return base::Fail(files::PathError("open", entry.path, errno));
  return file;
}

base::Expected<void> WalkSource(
    const std::string& source, const ArchiveFile& archive, const std::vector<std::string>& patterns,
    const std::function<bool(std::string_view base)>& is_archive_name,
    const std::function<base::Expected<void>(const fsutil::WalkEntry&)>& add) {
  return fsutil::Walk(
      source, [&](const fsutil::WalkEntry& entry, const base::Error& err) -> base::Expected<void> {
        // A walk error comes before the filters, so it stops the archive even for a path that the
        // patterns would have left out.
        if (err) return base::Fail(err);
        if (shouldExclude(patterns, entry.rel)) return {};
        if (is_archive_name(fsutil::BaseName(entry.path))) return {};
        // Catches the archive where its name does not, for instance when the source folder was
        // spelled differently or a hard link points to it.
        if (archive.IsSelf(entry.info.st_dev, entry.info.st_ino)) return {};
        return add(entry);
      });
}

// Both results are passed in, so the caller has already finished and closed the archive even when
// the walk failed.
base::Expected<void> FirstError(base::Expected<void> walked, base::Expected<void> finished) {
  if (!walked) return walked;
  return finished;
}

}  // namespace quorvel::archive
