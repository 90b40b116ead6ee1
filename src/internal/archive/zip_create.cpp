/*
 * Writes a source tree into a zip archive whose entries are all stored uncompressed. ZipCreate
 * opens the archive, has WalkSource hand each path to ZipWriter::Add, and then Finish writes the
 * central directory and the end records. Add writes a local header and the content at once and
 * keeps a ZipEntry in memory, because the central directory repeats that data and also needs each
 * header's offset. Finish must therefore come after the last Add. Numbers too large for the
 * classic fields go into zip64 records, so a small archive carries none.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/format.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/archive/archive.h"
#include "internal/archive/archive_file.h"

namespace quorvel::archive {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 45;  // Unix, 4.5
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x800;
constexpr uint16_t kExtendedTimestamp = 0x5455;
constexpr uint32_t kMsdosFolder = 0x10;
constexpr uint32_t kMsdosReadOnly = 0x01;
// Sizes, offsets and counts from these values on are kept in zip64 records,
// the 16- or 32-bit field holding all ones.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMax16 = 0xFFFF;
// Signature 4 bytes, then version, flags, method, time and date at 2 bytes each: 4 + 10 = 14. A
// change to the order in PutCommon must be matched here, or Add patches the wrong bytes.
constexpr size_t kCrcOffset = 14;  // in the local header

// What the central directory needs to know about an entry already written. One size is enough,
// since stored content has equal compressed and uncompressed sizes.
struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint32_t external = 0;
  uint64_t offset = 0;
  std::string extra;
};

// The low byte goes first, as zip wants all its numbers; Put32 and Put64 build on this, so the
// result doesn't depend on the machine's byte order.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v & kMax32));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// A value of 0xFFFFFFFF or more becomes all ones, which sends the reader to the zip64 record for
// the real number.
uint32_t Field32(uint64_t v) { return static_cast<uint32_t>(std::min(v, kMax32)); }

// The MS-DOS date and time in local time, within the years the format holds.
void DosTime(time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  // Earlier years would make the 7-bit year field negative, so they become 1980-01-01 00:00:00;
  // later ones become the last moment the format can hold.
  if (year < 1980) {
    tm = std::tm{};
    tm.tm_mday = 1;
    year = 1980;
  } else if (year > 2107) {
    tm = std::tm{};
    tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
    year = 2107;
  }
  // Seconds are kept in steps of two: 13:45:30 gives 13 << 11 | 45 << 5 | 15, and 13:45:31 gives
  // the same number.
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
// needed to the length of the extra field, which holds `zip64` first.
void PutCommon(std::string& h, const ZipEntry& e, const std::string& zip64) {
  // The version rises to 4.5 just for entries that carry a zip64 field, so readers without zip64
  // support can still take the others.
  Put16(h, zip64.empty() ? kVersionNeeded : kVersionZip64);
  Put16(h, e.flags);
  Put16(h, 0);  // stored
  Put16(h, e.dos_time);
  Put16(h, e.dos_date);
  Put32(h, e.crc);
  Put32(h, Field32(e.size));
  Put32(h, Field32(e.size));
  Put16(h, static_cast<uint16_t>(e.name.size()));
  Put16(h, static_cast<uint16_t>(zip64.size() + e.extra.size()));
}

// The zip64 extra field with the values that do not fit their fields.
std::string Zip64Extra(std::initializer_list<uint64_t> values) {
  std::string data;
  for (uint64_t v : values) {
    // The value 0xFFFFFFFF itself goes here too, since in the 32-bit field it would be read as the
    // marker. With a size of 10 and an offset of 5 GiB the data is the 8-byte offset alone;
    // readers tell the values apart by their fixed order and by which fields hold all ones.
    if (v >= kMax32) Put64(data, v);
  }
  if (data.empty()) return data;
  std::string extra;
  Put16(extra, kZip64Extra);
  Put16(extra, static_cast<uint16_t>(data.size()));
  return extra + data;
}

// The checksum in it is still zero when Add writes it. The name, the zip64 field and the other
// extra data must follow in this order, as PutCommon has already given their lengths.
std::string LocalHeader(const ZipEntry& e) {
  std::string zip64 = Zip64Extra({e.size, e.size});
  std::string h;
  Put32(h, kLocalHeaderSignature);
  PutCommon(h, e, zip64);
  h += e.name;
  h += zip64;
  h += e.extra;
  return h;
}

std::string CentralHeader(const ZipEntry& e) {
  std::string zip64 = Zip64Extra({e.size, e.size, e.offset});
  std::string h;
  Put32(h, kCentralHeaderSignature);
  Put16(h, kVersionMadeBy);
  PutCommon(h, e, zip64);
  Put16(h, 0);  // comment
  Put16(h, 0);  // disk
  Put16(h, 0);  // internal attributes
  Put32(h, e.external);
  Put32(h, Field32(e.offset));
  h += e.name;
  h += zip64;
  h += e.extra;
  return h;
}

class ZipWriter {
 public:
  explicit ZipWriter(ArchiveFile& out) : out_(out) {}

  base::Expected<void> Add(const fsutil::WalkEntry& e) {
    const bool folder = S_ISDIR(e.info.st_mode);
    // A link stands for the file it leads to: its content and its mode.
    struct stat content = e.info;
    // Flags of 0 make fstatat follow the link, so a dangling link fails here, before any byte of
    // the entry is written.
    if (S_ISLNK(e.info.st_mode) && fstatat(e.dir_fd, e.name.c_str(), &content, 0) != 0) {
      return base::Fail(files::PathError("open", e.path, errno));
    }
    // The walk's entry is a link but its target is a folder, which has no content to store in the
    // link's place.
    if (!folder && S_ISDIR(content.st_mode)) {
      return base::Fail(files::PathError("read", e.path, EISDIR));
    }
    if (S_ISSOCK(content.st_mode)) {
      return base::Fail(base::Error::Wrap(
          base::Format("archive %s: a socket cannot be stored in a zip archive", e.path),
          ErrUnsupportedFileType));
    }
    // Stays empty for folders, pipes and devices; they get a header with size 0 and no data, and a
    // pipe is never opened, which could block.
    FileHandle file;
    if (!folder && S_ISREG(content.st_mode)) {
      BASE_ASSIGN_OR_RETURN(file, OpenRegular(e, /*follow=*/true));
    }
    ZipEntry z;
    // The trailing slash is what marks a folder in a zip: "lib" becomes "lib/", and the root "."
    // becomes "./".
    z.name = folder ? (e.rel == "." ? "./" : e.rel + "/") : e.rel;
    int64_t size = file.get() >= 0 ? content.st_size : 0;
    z.flags = NeedsUtf8Flag(z.name) ? kFlagUtf8 : 0;
    // The time is the link's own, although content and mode come from its target.
    const time_t mtime = ModificationTime(e.info).tv_sec;
    DosTime(mtime, z.dos_time, z.dos_date);
    // The extra field holds a flag byte and a 32-bit time, 5 bytes in all, and gives readers the
    // exact second in UTC. Times outside the range have just the DOS fields.
    if (mtime >= 0 && mtime <= INT32_MAX) {
      Put16(z.extra, kExtendedTimestamp);
      Put16(z.extra, 5);
      z.extra += '\x01';  // modification time present
      Put32(z.extra, static_cast<uint32_t>(mtime));
    }
    mode_t mode = (S_ISLNK(e.info.st_mode) ? content.st_mode : e.info.st_mode) & (S_IFMT | 07777);
    // The upper half holds the Unix mode with its file type bits, the lower half the MS-DOS
    // attributes.
    z.external = static_cast<uint32_t>(mode) << 16;
    if (folder) z.external |= kMsdosFolder;
    if ((mode & 0200) == 0) z.external |= kMsdosReadOnly;
    z.size = static_cast<uint64_t>(size);
    // Must be taken before the header is written: both the checksum patch below and the central
    // directory count from the header's start.
    z.offset = out_.offset();
    BASE_TRY(out_.Write(LocalHeader(z)));
    if (file.get() >= 0) {
      // The checksum is known only once the content has been read, so the header goes out first
      // with zero and is patched afterwards. The entry in memory gets the same value for the
      // central directory.
      BASE_TRY(out_.CopyFrom(file.get(), e.path, content, &z.crc));
      std::string crc;
      Put32(crc, z.crc);
      BASE_TRY(out_.Patch(z.offset + kCrcOffset, crc));
      BASE_TRY(file.Close(e.path));
    }
    entries_.push_back(std::move(z));
    return {};
  }

  base::Expected<void> Finish() {
    uint64_t start = out_.offset();
    for (const ZipEntry& z : entries_) BASE_TRY(out_.Write(CentralHeader(z)));
    uint64_t size = out_.offset() - start;
    uint64_t count = entries_.size();
    std::string end;
    // Limits are compared with >=, because a count of exactly 65535 would already read as the
    // zip64 marker.
    if (count >= kMax16 || size >= kMax32 || start >= kMax32) {
      // The locator has to point at this record. Both are gathered in `end` and written in one go,
      // so the present offset is where the record will start.
      uint64_t record = out_.offset();
      Put32(end, kZip64EndSignature);
      // Two versions of 2 bytes, two disk numbers of 4 and four values of 8: 4 + 8 + 32 = 44. The
      // signature and this length itself don't count.
      Put64(end, 44);  // the size of the rest of this record
      Put16(end, kVersionMadeBy);
      Put16(end, kVersionZip64);
      Put32(end, 0);  // this disk
      Put32(end, 0);  // the disk of the central directory
      Put64(end, count);
      Put64(end, count);
      Put64(end, size);
      Put64(end, start);
      Put32(end, kZip64LocatorSignature);
      Put32(end, 0);
      Put64(end, record);
      Put32(end, 1);  // disks in all
    }
    // The classic end record is written in either case and comes last, since readers search for it
    // from the end of the file.
    Put32(end, kEndSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint16_t>(std::min(count, kMax16)));
    Put16(end, static_cast<uint16_t>(std::min(count, kMax16)));
    Put32(end, Field32(size));
    Put32(end, Field32(start));
    Put16(end, 0);
    return out_.Write(end);
  }

 private:
  ArchiveFile& out_;
  std::vector<ZipEntry> entries_;
};

}  // namespace

// The directory is finished and the file closed even when the walk failed, so a failure can leave
// an archive behind at the path. An error from Finish is preferred to one from Close.
base::Expected<void> ZipCreate(const std::string& source, const std::string& archive_path,
                               const std::vector<std::string>& patterns) {
  BASE_ASSIGN_OR_RETURN(ArchiveFile out, ArchiveFile::Create(archive_path));
  ZipWriter zip(out);
  auto walked = WalkSource(
      source, out, patterns, [&](std::string_view base) { return base == archive_path; },
      [&](const fsutil::WalkEntry& e) { return zip.Add(e); });
  auto finished = [&]() -> base::Expected<void> {
    auto ended = zip.Finish();
    auto closed = out.Close();
    return ended ? closed : ended;
  }();
  return FirstError(std::move(walked), std::move(finished));
}

}  // namespace quorvel::archive
