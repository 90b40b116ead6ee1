#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/archive/archive.h"
#include "internal/archive/archive_file.h"
#include "internal/archive/tar_format.h"

namespace quorvel::archive {

namespace {

using tar::Field;
using tar::kBlockSize;

struct TarHeader {
  std::string name;
  std::string linkname;
  std::string uname;
  std::string gname;
  char type = tar::kTypeRegular;
  int64_t mode = 0;
  int64_t uid = 0;
  int64_t gid = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  uint64_t dev_major = 0;
  uint64_t dev_minor = 0;
};

using Block = std::array<char, kBlockSize>;

// Whether v fits the field as octal digits followed by a NUL.
bool FitsOctal(int64_t v, Field f) { return v >= 0 && v < (int64_t{1} << (3 * (f.size - 1))); }

void PutOctal(Block& b, Field f, uint64_t v) {
  for (size_t i = f.size - 1; i-- > 0;) {
    b[f.offset + i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  b[f.offset + f.size - 1] = '\0';
}

// The base-256 form (first byte's high bit set) of the GNU format, which
// readers take where octal does not fit and no extended record exists.
void PutNumber(Block& b, Field f, uint64_t v) {
  if (FitsOctal(static_cast<int64_t>(v), f)) return PutOctal(b, f, v);
  for (size_t i = f.size; i-- > 0;) {
    b[f.offset + i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  b[f.offset] = static_cast<char>(b[f.offset] | 0x80);
}

void PutString(Block& b, Field f, std::string_view s) {
  std::memcpy(b.data() + f.offset, s.data(), std::min(s.size(), f.size));
}

// Splits a name too long for the name field into the prefix field, the
// part before a "/", and the name field.
bool SplitName(std::string_view name, std::string_view& prefix, std::string_view& rest) {
  if (name.size() <= tar::kName.size) return false;
  size_t limit = std::min(name.size(), tar::kPrefix.size + 1);
  size_t slash = name.substr(0, limit).rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  prefix = name.substr(0, slash);
  rest = name.substr(slash + 1);
  return !rest.empty() && rest.size() <= tar::kName.size;
}

// One record of an extended header: "<length> <key>=<value>\n", the length
// counting itself.
std::string PaxRecord(std::string_view key, std::string_view value) {
  size_t body = key.size() + value.size() + 3;
  size_t length = body + std::to_string(body).size();
  if (std::to_string(length).size() + body != length) length = body + std::to_string(length).size();
  std::string record = std::to_string(length);
  record += ' ';
  record += key;
  record += '=';
  record += value;
  record += '\n';
  return record;
}

void Seal(Block& b) {
  std::memcpy(b.data() + tar::kMagic.offset,
              "ustar\0"
              "00",
              8);
  int64_t sum, signed_sum;
  tar::Checksums(b.data(), sum, signed_sum);
  PutOctal(b, Field{tar::kChecksum.offset, 7}, static_cast<uint64_t>(sum));
  b[tar::kChecksum.offset + 7] = ' ';
}

// Appends the header blocks of one entry to `out`: an extended header first
// when a name or value does not fit the ustar fields.
void EncodeHeader(const TarHeader& h, std::string& out) {
  Block b{};
  std::string pax;
  std::string_view prefix, rest;
  if (h.name.size() <= tar::kName.size) {
    PutString(b, tar::kName, h.name);
  } else if (SplitName(h.name, prefix, rest)) {
    PutString(b, tar::kPrefix, prefix);
    PutString(b, tar::kName, rest);
  } else {
    pax += PaxRecord("path", h.name);
    PutString(b, tar::kName, h.name);
  }
  if (h.linkname.size() > tar::kLinkname.size) pax += PaxRecord("linkpath", h.linkname);
  PutString(b, tar::kLinkname, h.linkname);
  auto number = [&](Field f, std::string_view key, int64_t v) {
    if (FitsOctal(v, f)) {
      PutOctal(b, f, static_cast<uint64_t>(v));
    } else {
      pax += PaxRecord(key, std::to_string(v));
      PutOctal(b, f, 0);
    }
  };
  PutOctal(b, tar::kMode, static_cast<uint64_t>(h.mode & 07777));
  number(tar::kUid, "uid", h.uid);
  number(tar::kGid, "gid", h.gid);
  number(tar::kSize, "size", h.size);
  number(tar::kMtime, "mtime", h.mtime);
  b[tar::kType.offset] = h.type;
  for (auto [f, key, value] :
       {std::tuple{tar::kUname, "uname", &h.uname}, std::tuple{tar::kGname, "gname", &h.gname}}) {
    if (value->size() > f.size) pax += PaxRecord(key, *value);
    PutString(b, f, *value);
  }
  if (h.type == tar::kTypeChar || h.type == tar::kTypeBlock) {
    PutNumber(b, tar::kDevMajor, h.dev_major);
    PutNumber(b, tar::kDevMinor, h.dev_minor);
  } else {
    PutOctal(b, tar::kDevMajor, 0);
    PutOctal(b, tar::kDevMinor, 0);
  }
  Seal(b);
  if (!pax.empty()) {
    Block x{};
    std::string xname = "PaxHeaders.0/";
    xname += fsutil::BaseName(h.name);
    PutString(x, tar::kName, xname);
    PutOctal(x, tar::kMode, 0644);
    PutOctal(x, tar::kUid, 0);
    PutOctal(x, tar::kGid, 0);
    PutOctal(x, tar::kSize, pax.size());
    PutOctal(x, tar::kMtime, FitsOctal(h.mtime, tar::kMtime) ? h.mtime : 0);
    x[tar::kType.offset] = tar::kTypePax;
    Seal(x);
    out.append(x.data(), x.size());
    out += pax;
    out.append((kBlockSize - pax.size() % kBlockSize) % kBlockSize, '\0');
  }
  out.append(b.data(), b.size());
}

// The name that a reentrant database lookup (getpwuid_r, getgrgid_r) gives
// for an ID, "" when there is none; a buffer too small for the entry (a group
// with many members) is enlarged until it fits.
template <typename Record, typename Lookup>
std::string LookUpName(Lookup lookup, char* Record::* name) {
  for (size_t size = 4096; size <= (size_t{1} << 24); size *= 2) {
    std::vector<char> buf(size);
    Record record;
    Record* found = nullptr;
    int rc = lookup(&record, buf.data(), buf.size(), &found);
    if (rc == ERANGE) continue;
    return rc == 0 && found ? std::string(record.*name) : std::string();
  }
  return {};
}

// User and group names by ID, looked up once each.
class NameCache {
 public:
  const std::string& User(uid_t uid) {
    auto [it, added] = users_.try_emplace(uid);
    if (added) {
      it->second = LookUpName<passwd>(
          [uid](passwd* pw, char* buf, size_t size, passwd** found) {
            return getpwuid_r(uid, pw, buf, size, found);
          },
          &passwd::pw_name);
    }
    return it->second;
  }
  const std::string& Group(gid_t gid) {
    auto [it, added] = groups_.try_emplace(gid);
    if (added) {
      it->second =
          LookUpName<group>([gid](group* gr, char* buf, size_t size,
                                  group** found) { return getgrgid_r(gid, gr, buf, size, found); },
                            &group::gr_name);
    }
    return it->second;
  }

 private:
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

base::Expected<std::string> ReadLink(const fsutil::WalkEntry& e) {
  const struct stat& st = e.info;
  std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
  for (;;) {
    ssize_t n = readlinkat(e.dir_fd, e.name.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(files::PathError("readlink", e.path, errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Rounded to the nearest second.
int64_t RoundedSeconds(const timespec& t) { return t.tv_sec + (t.tv_nsec >= 500'000'000 ? 1 : 0); }

// What the entries of one archive share: the file, the names of owners, and
// a header and its encoding reused from entry to entry.
struct TarWriter {
  ArchiveFile& out;
  NameCache names;
  TarHeader h;
  std::string encoded;
};

base::Expected<void> AddEntry(TarWriter& w, const fsutil::WalkEntry& e) {
  ArchiveFile& out = w.out;
  NameCache& names = w.names;
  const struct stat& st = e.info;
  TarHeader& h = w.h;
  h.name = e.rel;  // the strings keep their room from the entry before
  h.linkname.clear();
  h.size = h.dev_major = h.dev_minor = 0;
  std::replace(h.name.begin(), h.name.end(), '\\', '/');
  h.mode = st.st_mode & 07777;
  h.uid = st.st_uid;
  h.gid = st.st_gid;
  h.uname = names.User(st.st_uid);
  h.gname = names.Group(st.st_gid);
  h.mtime = RoundedSeconds(ModificationTime(st));
  FileHandle file;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: {
      h.type = tar::kTypeRegular;
      h.size = st.st_size;
      BASE_ASSIGN_OR_RETURN(file, OpenRegular(e, /*follow=*/false));
      break;
    }
    case S_IFDIR:
      h.type = tar::kTypeFolder;
      break;
    case S_IFLNK: {
      h.type = tar::kTypeSymlink;
      BASE_ASSIGN_OR_RETURN(h.linkname, ReadLink(e));
      break;
    }
    case S_IFIFO:
      h.type = tar::kTypeFifo;
      break;
    case S_IFCHR:
    case S_IFBLK:
      h.type = S_ISCHR(st.st_mode) ? tar::kTypeChar : tar::kTypeBlock;
      h.dev_major = major(st.st_rdev);
      h.dev_minor = minor(st.st_rdev);
      break;
    default:
      return base::Fail(base::Error::Wrap(
          base::Format("archive %s: a socket cannot be stored in a tar archive", e.path),
          ErrUnsupportedFileType));
  }
  w.encoded.clear();
  EncodeHeader(h, w.encoded);
  BASE_TRY(out.Write(w.encoded));
  if (file.get() < 0) return {};
  BASE_TRY(out.CopyFrom(file.get(), e.path, st, nullptr));
  BASE_TRY(out.WriteZeros((kBlockSize - static_cast<uint64_t>(h.size) % kBlockSize) % kBlockSize));
  return file.Close(e.path);
}

}  // namespace

base::Expected<void> TarCreate(const std::string& source, const std::string& archive_path,
                               const std::vector<std::string>& patterns) {
  BASE_ASSIGN_OR_RETURN(ArchiveFile out, ArchiveFile::Create(archive_path));
  // An entry named like the archive directly in the source folder is the
  // archive: every entry of that name, at any depth, is left out. The path is
  // compared as it was passed; the archive file itself is always left out.
  TarWriter writer{.out = out};
  std::string_view archive_base = fsutil::BaseName(archive_path);
  auto walked = WalkSource(
      source, out, patterns,
      [&](std::string_view base) {
        // A joined path ends in its base: the join is made only for that name.
        return base == archive_base && fsutil::JoinPath(source, base) == archive_path;
      },
      [&](const fsutil::WalkEntry& e) -> base::Expected<void> {
        if (e.rel == ".") return {};
        return AddEntry(writer, e);
      });
  auto finished = [&]() -> base::Expected<void> {
    auto ended = out.WriteZeros(2 * kBlockSize);
    auto closed = out.Close();
    return ended ? closed : ended;
  }();
  return FirstError(std::move(walked), std::move(finished));
}

}  // namespace quorvel::archive
