#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "base/format.h"
#include "fsutil/path.h"
#include "internal/archive/archive.h"
#include "internal/archive/archive_file.h"

namespace quorvel::archive {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr uint16_t kFlagUtf8 = 0x800;
constexpr uint16_t kExtendedTimestamp = 0x5455;
constexpr uint32_t kMsdosFolder = 0x10;
constexpr uint32_t kMsdosReadOnly = 0x01;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr size_t kMaxEntries = 0xFFFF;
constexpr size_t kCrcOffset = 14;  // in the local header

struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t external = 0;
  uint32_t offset = 0;
  std::string extra;
};

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// The MS-DOS date and time in local time, within the years the format holds.
void DosTime(time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    tm = std::tm{};
    tm.tm_mday = 1;
    year = 1980;
  } else if (year > 2107) {
    tm = std::tm{};
    tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
    year = 2107;
  }
  dos_time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  dos_date = static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

bool NeedsUtf8Flag(std::string_view name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return true;
  }
  return false;
}

// The fields that the local and the central header share, from the version
// needed to the length of the extra field.
void PutCommon(std::string& h, const ZipEntry& e) {
  Put16(h, kVersionNeeded);
  Put16(h, e.flags);
  Put16(h, 0);  // stored
  Put16(h, e.dos_time);
  Put16(h, e.dos_date);
  Put32(h, e.crc);
  Put32(h, e.size);
  Put32(h, e.size);
  Put16(h, static_cast<uint16_t>(e.name.size()));
  Put16(h, static_cast<uint16_t>(e.extra.size()));
}

std::string LocalHeader(const ZipEntry& e) {
  std::string h;
  Put32(h, kLocalHeaderSignature);
  PutCommon(h, e);
  h += e.name;
  h += e.extra;
  return h;
}

std::string CentralHeader(const ZipEntry& e) {
  std::string h;
  Put32(h, kCentralHeaderSignature);
  Put16(h, kVersionMadeBy);
  PutCommon(h, e);
  Put16(h, 0);  // comment
  Put16(h, 0);  // disk
  Put16(h, 0);  // internal attributes
  Put32(h, e.external);
  Put32(h, e.offset);
  h += e.name;
  h += e.extra;
  return h;
}

base::Error TooLarge(const std::string& path, std::string_view what) {
  return base::Error::Wrap(base::Format("archive %s: %s", path, what), ErrTooLargeForZip);
}

class ZipWriter {
 public:
  explicit ZipWriter(ArchiveFile& out) : out_(out) {}

  base::Expected<void> Add(const fsutil::WalkEntry& e) {
    const bool folder = S_ISDIR(e.info.st_mode);
    // A link stands for the file it leads to: its content and its mode.
    struct stat content = e.info;
    if (S_ISLNK(e.info.st_mode) && stat(e.path.c_str(), &content) != 0) {
      return base::Fail(fsutil::PathError("open", e.path, errno));
    }
    if (!folder && S_ISDIR(content.st_mode)) {
      return base::Fail(fsutil::PathError("read", e.path, EISDIR));
    }
    if (S_ISSOCK(content.st_mode)) {
      return base::Fail(base::Error::Wrap(
          base::Format("archive %s: a socket cannot be stored in a zip archive", e.path),
          ErrUnsupportedFileType));
    }
    FileHandle file;
    if (!folder && S_ISREG(content.st_mode)) {
      auto opened = OpenRegular(e.path, /*follow=*/true);
      if (!opened) return base::Fail(opened.error());
      file = std::move(*opened);
    }
    ZipEntry z;
    z.name = folder ? (e.rel == "." ? "./" : e.rel + "/") : e.rel;
    if (entries_.size() >= kMaxEntries)
      return base::Fail(TooLarge(e.path, "more than 65535 entries"));
    if (z.name.size() > 0xFFFF) return base::Fail(TooLarge(e.path, "name too long"));
    int64_t size = file.get() >= 0 ? content.st_size : 0;
    if (static_cast<uint64_t>(size) >= kMax32 || out_.offset() >= kMax32) {
      return base::Fail(TooLarge(e.path, "larger than 4 GiB"));
    }
    z.flags = NeedsUtf8Flag(z.name) ? kFlagUtf8 : 0;
    DosTime(e.info.st_mtim.tv_sec, z.dos_time, z.dos_date);
    if (e.info.st_mtim.tv_sec >= 0 && e.info.st_mtim.tv_sec <= INT32_MAX) {
      Put16(z.extra, kExtendedTimestamp);
      Put16(z.extra, 5);
      z.extra += '\x01';  // modification time present
      Put32(z.extra, static_cast<uint32_t>(e.info.st_mtim.tv_sec));
    }
    mode_t mode = (S_ISLNK(e.info.st_mode) ? content.st_mode : e.info.st_mode) & (S_IFMT | 07777);
    z.external = static_cast<uint32_t>(mode) << 16;
    if (folder) z.external |= kMsdosFolder;
    if ((mode & 0200) == 0) z.external |= kMsdosReadOnly;
    z.size = static_cast<uint32_t>(size);
    z.offset = static_cast<uint32_t>(out_.offset());
    BASE_TRY(out_.Write(LocalHeader(z)));
    if (file.get() >= 0) {
      BASE_TRY(out_.CopyFrom(file.get(), e.path, content, &z.crc));
      std::string crc;
      Put32(crc, z.crc);
      BASE_TRY(out_.Patch(z.offset + kCrcOffset, crc));
      BASE_TRY(file.Close(e.path));
    }
    entries_.push_back(std::move(z));
    return {};
  }

  base::Expected<void> Finish(const std::string& archive_path) {
    uint64_t start = out_.offset();
    for (const ZipEntry& z : entries_) BASE_TRY(out_.Write(CentralHeader(z)));
    uint64_t size = out_.offset() - start;
    if (start >= kMax32 || size >= kMax32) {
      return base::Fail(TooLarge(archive_path, "larger than 4 GiB"));
    }
    std::string end;
    Put32(end, kEndSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint16_t>(entries_.size()));
    Put16(end, static_cast<uint16_t>(entries_.size()));
    Put32(end, static_cast<uint32_t>(size));
    Put32(end, static_cast<uint32_t>(start));
    Put16(end, 0);
    return out_.Write(end);
  }

 private:
  ArchiveFile& out_;
  std::vector<ZipEntry> entries_;
};

}  // namespace

base::Expected<void> ZipCreate(const std::string& source, const std::string& archive_path,
                               const std::vector<std::string>& patterns) {
  auto created = ArchiveFile::Create(archive_path);
  if (!created) return base::Fail(created.error());
  ArchiveFile& out = *created;
  ZipWriter zip(out);
  auto walked = WalkSource(
      source, out, patterns, [&](std::string_view base) { return base == archive_path; },
      [&](const fsutil::WalkEntry& e) { return zip.Add(e); });
  auto finished = [&]() -> base::Expected<void> {
    auto ended = zip.Finish(archive_path);
    auto closed = out.Close();
    return ended ? closed : ended;
  }();
  return FirstError(std::move(walked), std::move(finished));
}

}  // namespace quorvel::archive
