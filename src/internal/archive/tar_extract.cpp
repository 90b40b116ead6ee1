#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "fsutil/walk.h"
#include "internal/archive/archive.h"
#include "internal/archive/archive_file.h"
#include "internal/archive/tar_format.h"

namespace quorvel::archive {

namespace {

using tar::Field;
using tar::kBlockSize;

// Tries at a free temporary name before giving up; another file of that
// name is only ever met by chance or put there on purpose.
constexpr int kTempNameTries = 16;

base::Error Invalid(std::string_view what) {
  return base::Error::Wrap(base::Format("invalid tar stream: %s", what), ErrInvalidTar);
}

std::string_view FieldText(const std::string& block, Field f) {
  std::string_view s(block.data() + f.offset, f.size);
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// An octal field (blanks and NULs around the digits) or a base-256 one.
std::optional<int64_t> FieldNumber(const std::string& block, Field f) {
  std::string_view s(block.data() + f.offset, f.size);
  if (static_cast<unsigned char>(s[0]) & 0x80) {
    if (s[0] & 0x40) return std::nullopt;  // negative
    uint64_t v = static_cast<unsigned char>(s[0]) & 0x7F;
    for (size_t i = 1; i < s.size(); ++i) {
      if (v >> 55) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(s[i]);
    }
    return static_cast<int64_t>(v);
  }
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) ++i;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (s[i] - '0');
  }
  for (; i < s.size(); ++i) {
    if (s[i] != ' ' && s[i] != '\0') return std::nullopt;
  }
  return v;
}

bool AllZero(const std::string& block) {
  for (char c : block) {
    if (c != '\0') return false;
  }
  return true;
}

// Reads the records "<length> <key>=<value>\n" of an extended header.
base::Expected<void> ParsePax(std::string_view data, std::optional<std::string>& path,
                              std::optional<int64_t>& size) {
  while (!data.empty()) {
    size_t blank = data.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank > 20) {
      return base::Fail(Invalid("bad extended header record"));
    }
    uint64_t length = 0;
    for (char c : data.substr(0, blank)) {
      if (c < '0' || c > '9') return base::Fail(Invalid("bad extended header record"));
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length <= blank + 1 || length > data.size() || data[length - 1] != '\n') {
      return base::Fail(Invalid("bad extended header record"));
    }
    std::string_view record = data.substr(blank + 1, length - blank - 2);
    data.remove_prefix(length);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos) return base::Fail(Invalid("bad extended header record"));
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") {
      path = std::string(value);
    } else if (key == "size") {
      int64_t v = 0;
      if (value.empty() || value.size() > 18) return base::Fail(Invalid("bad size record"));
      for (char c : value) {
        if (c < '0' || c > '9') return base::Fail(Invalid("bad size record"));
        v = v * 10 + (c - '0');
      }
      size = v;
    }
  }
  return {};
}

bool IsHeaderOnly(char type) { return type >= tar::kTypeHardLink && type <= tar::kTypeFifo; }

}  // namespace

struct TarExtractor::State {
  std::string target;  // cleaned
  FileHandle target_dir;
  base::Error failed;
  bool ended = false;
  bool zero_block = false;  // the first of the two end blocks was read
  uint64_t received = 0;
  mode_t umask_bits = 0;
  Extracted left;

  std::string block;  // the header block being assembled
  enum class Sink { kSkip, kFile, kMetadata } sink = Sink::kSkip;
  uint64_t content_left = 0;
  uint64_t padding_left = 0;
  // The file being written: open under a temporary name in its folder
  // until its content is whole, then given its mode and renamed.
  FileHandle file;
  std::string file_path;  // shown
  FileHandle file_dir;
  std::string temp_name;  // empty while no file is being written
  std::string final_name;
  mode_t file_mode = 0;
  bool file_existed = false;
  bool file_from_archive = false;
  bool file_origin_unknown = false;
  std::pair<dev_t, ino_t> file_prior{};
  // The files this extraction wrote whole and that still stand at their names.
  std::set<std::pair<dev_t, ino_t>> written;
  bool written_overflowed = false;
  std::mt19937_64 random{std::random_device{}()};
  char metadata_type = 0;
  std::string metadata;
  // From an extended header or a GNU long name, for the next entry.
  std::optional<std::string> next_path;
  std::optional<int64_t> next_size;

  base::Expected<void> Consume(std::string_view& chunk);
  base::Expected<void> Header();
  base::Expected<void> EndOfContent();
  base::Expected<void> Deliver(std::string_view data);

  base::Expected<std::vector<std::string>> Place(const std::string& name);
  base::Expected<int> TargetDir();
  // The folder that holds the last element; the handle stays owned by the
  // state, which keeps the last one open for the entries that follow in it.
  base::Expected<int> OpenParent(const std::vector<std::string>& parts, std::string& shown);
  std::string Shown(const std::vector<std::string>& parts, size_t n) const;
  std::vector<std::string> parent_parts;
  FileHandle parent_dir;
  base::Expected<void> MakeFolder(const std::vector<std::string>& parts);
  base::Expected<void> extractRegularFile(const std::vector<std::string>& parts, int64_t mode);
  base::Expected<void> CommitFile();
  void RemoveTemp();
};

// The elements of the entry's target path below the target folder; refuses a
// name that climbs out of it. Containment is judged element by element.
base::Expected<std::vector<std::string>> TarExtractor::State::Place(const std::string& name) {
  if (name.find('\0') != std::string::npos) return base::Fail(Invalid("NUL in entry name"));
  std::string joined = fsutil::JoinPath(target, name);
  auto base_parts = fsutil::SplitPath(target);
  auto parts = fsutil::SplitPath(joined);
  bool inside = parts.size() >= base_parts.size() &&
                std::equal(base_parts.begin(), base_parts.end(), parts.begin()) &&
                (parts.size() == base_parts.size() || parts[base_parts.size()] != "..");
  if (!inside) {
    return base::Fail(base::Error::Wrap(
        base::Format("tar entry %q lies outside the target folder %q", name, target),
        ErrOutsideTarget));
  }
  return std::vector<std::string>(parts.begin() + base_parts.size(), parts.end());
}

base::Error MkdirAll(const std::string& path, uint64_t& made) {
  if (mkdir(path.c_str(), 0755) == 0) {
    ++made;
    return {};
  }
  int errnum = errno;
  struct stat st;
  if (errnum == EEXIST) {
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return files::PathError("mkdir", path, ENOTDIR);
  }
  if (errnum != ENOENT) return files::PathError("mkdir", path, errnum);
  std::string parent = fsutil::JoinPath(path, "..");
  if (parent == path || fsutil::BaseName(path) == "..")
    return files::PathError("mkdir", path, errnum);
  if (base::Error err = MkdirAll(parent, made)) return err;
  if (mkdir(path.c_str(), 0755) == 0) {
    ++made;
    return {};
  }
  if (errno == EEXIST) return {};
  return files::PathError("mkdir", path, errno);
}

// The target folder, made on first use with its missing parents; a link
// there is the user's own choice and is followed.
base::Expected<int> TarExtractor::State::TargetDir() {
  if (target_dir.get() >= 0) return target_dir.get();
  if (base::Error err = MkdirAll(target, left.folders)) return base::Fail(err);
  target_dir = FileHandle(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target_dir.get() < 0) return base::Fail(files::PathError("open", target, errno));
  return target_dir.get();
}

base::Error LinkError(const std::string& shown) {
  return base::Error::Wrap(base::Format("refusing to extract through the symbolic link %s", shown),
                           ErrThroughLink);
}

// The error for an element that could not be opened or made: a link there
// is refused by name.
base::Error ElementError(int dir, const std::string& name, const std::string& shown,
                         std::string_view op, int errnum) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return LinkError(shown);
  }
  return files::PathError(op, shown, errnum);
}

// The target folder joined with the first `n` elements, as JoinPath writes it.
// The elements are clean already, so they are only appended: joining them one
// at a time would clean the whole path again at each step, which grows with
// the square of a deep name.
std::string TarExtractor::State::Shown(const std::vector<std::string>& parts, size_t n) const {
  std::string out = target == "." ? "" : target;
  for (size_t i = 0; i < n; ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Opens the folder that holds the last element, making missing folders
// (0755) and refusing symbolic links on the way.
base::Expected<int> TarExtractor::State::OpenParent(const std::vector<std::string>& parts,
                                                    std::string& shown) {
  BASE_ASSIGN_OR_RETURN(auto root, TargetDir());
  shown = Shown(parts, parts.size());
  size_t depth = parts.empty() ? 0 : parts.size() - 1;
  if (depth == 0) return root;
  // Entries of one folder mostly follow each other: the folder opened for
  // the previous entry serves again without walking down to it anew.
  if (parent_dir.get() >= 0 && parent_parts.size() == depth &&
      std::equal(parent_parts.begin(), parent_parts.end(), parts.begin())) {
    return parent_dir.get();
  }
  parent_dir = FileHandle();
  parent_parts.clear();
  FileHandle dir(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return base::Fail(files::PathError("open", target, errno));
  for (size_t i = 0; i < depth; ++i) {
    const char* name = parts[i].c_str();
    int fd = openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (mkdirat(dir.get(), name, 0755) == 0) {
        ++left.folders;
      } else if (errno != EEXIST) {
        return base::Fail(files::PathError("mkdir", Shown(parts, i + 1), errno));
      }
      fd = openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int errnum = errno;
      return base::Fail(ElementError(dir.get(), parts[i], Shown(parts, i + 1), "open", errnum));
    }
    dir = FileHandle(fd);
  }
  parent_parts.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth));
  parent_dir = std::move(dir);
  return parent_dir.get();
}

base::Expected<void> TarExtractor::State::MakeFolder(const std::vector<std::string>& parts) {
  if (parts.empty()) {
    BASE_TRY(TargetDir());
    return {};
  }
  std::string shown;
  BASE_ASSIGN_OR_RETURN(auto dir, OpenParent(parts, shown));
  if (mkdirat(dir, parts.back().c_str(), 0755) == 0) {
    ++left.folders;
    return {};
  }
  int errnum = errno;
  struct stat st;
  if (errnum == EEXIST && fstatat(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};  // an existing folder is left alone
    if (S_ISLNK(st.st_mode)) return base::Fail(LinkError(shown));
  }
  return base::Fail(files::PathError("mkdir", shown, errnum));
}

// Starts the file under a temporary name beside its place (0600 until it is
// whole), so that the name shows the old file or the whole new one, never a
// fragment. A new file gets the entry's permission bits (set-user-ID,
// set-group-ID and sticky dropped) less the creation mask; a file replaced
// keeps its own. The content follows through Deliver, CommitFile ends it.
base::Expected<void> TarExtractor::State::extractRegularFile(const std::vector<std::string>& parts,
                                                             int64_t mode) {
  if (parts.empty()) return base::Fail(files::PathError("open", target, EISDIR));
  std::string shown;
  BASE_ASSIGN_OR_RETURN(auto dir, OpenParent(parts, shown));
  const std::string& name = parts.back();
  struct stat st;
  bool existed = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && errno != ENOENT) return base::Fail(files::PathError("stat", shown, errno));
  if (existed && S_ISLNK(st.st_mode)) return base::Fail(LinkError(shown));
  if (existed && !S_ISREG(st.st_mode)) {
    return base::Fail(base::Error::New(base::Format("extract %s: not a regular file", shown)));
  }
  FileHandle folder(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return base::Fail(files::PathError("open", shown, errno));
  // A random name taken only when free (O_EXCL): a file already there, the
  // user's or an entry's, is never touched; the dot and the tool's name keep a
  // file that a hard kill leaves from passing for one of the app's.
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  std::string temp;
  FileHandle out;
  for (int i = 0; i < kTempNameTries && out.get() < 0; ++i) {
    temp = base::Format(".quorvel-download-%d", static_cast<unsigned long long>(random() >> 16));
    out = FileHandle(openat(folder.get(), temp.c_str(), flags, 0600));
    if (out.get() < 0 && errno != EEXIST) {
      return base::Fail(
          files::PathError("open", Shown(parts, parts.size() - 1) + "/" + temp, errno));
    }
  }
  if (out.get() < 0) {
    return base::Fail(files::PathError("open", shown + " (a temporary name beside it)", EEXIST));
  }
  file = std::move(out);
  file_dir = std::move(folder);
  temp_name = std::move(temp);
  final_name = name;
  file_mode = existed ? (st.st_mode & 0777) : (static_cast<mode_t>(mode) & 0777 & ~umask_bits);
  file_existed = existed;
  file_prior = existed ? std::pair(st.st_dev, st.st_ino) : std::pair<dev_t, ino_t>{};
  file_from_archive = existed && written.contains(file_prior);
  file_origin_unknown = existed && !file_from_archive && written_overflowed;
  file_path = std::move(shown);
  return {};
}

// The file's content is whole: its mode, then its name.
base::Expected<void> TarExtractor::State::CommitFile() {
  if (fchmod(file.get(), file_mode) != 0) {
    return base::Fail(files::PathError("chmod", file_path, errno));
  }
  struct stat st;
  if (fstat(file.get(), &st) != 0) return base::Fail(files::PathError("stat", file_path, errno));
  BASE_TRY(file.Close(file_path));
  if (renameat(file_dir.get(), temp_name.c_str(), file_dir.get(), final_name.c_str()) != 0) {
    return base::Fail(files::PathError("rename", file_path, errno));
  }
  if (file_existed) written.erase(file_prior);
  if (written.size() < kMaxRememberedFiles) {
    written.emplace(st.st_dev, st.st_ino);
  } else {
    written_overflowed = true;
  }
  temp_name.clear();
  file_dir = FileHandle();
  ++left.files;
  return {};
}

// Drops the file being written, if any: its final name keeps what stood there.
void TarExtractor::State::RemoveTemp() {
  file = FileHandle();
  if (temp_name.empty()) return;
  unlinkat(file_dir.get(), temp_name.c_str(), 0);
  temp_name.clear();
  file_dir = FileHandle();
  left.partial = file_path;
  left.partial_existed = file_existed;
  left.partial_from_archive = file_from_archive;
  left.partial_origin_unknown = file_origin_unknown;
}

base::Expected<void> TarExtractor::State::Header() {
  std::string raw = std::move(block);
  block.clear();
  // The archive ends with two zero blocks; a lone one before more entries is damage.
  if (AllZero(raw)) {
    ended = zero_block;
    zero_block = true;
    return {};
  }
  if (zero_block) return base::Fail(Invalid("an entry after an end block"));
  int64_t sum, signed_sum;
  tar::Checksums(raw.data(), sum, signed_sum);
  auto recorded = FieldNumber(raw, tar::kChecksum);
  if (!recorded || (*recorded != sum && *recorded != signed_sum)) {
    return base::Fail(Invalid("header checksum mismatch"));
  }
  char type = raw[tar::kType.offset];
  auto size = FieldNumber(raw, tar::kSize);
  auto mode = FieldNumber(raw, tar::kMode);
  if (!size || !mode) return base::Fail(Invalid("bad number in header"));
  std::string name(FieldText(raw, tar::kName));
  std::string_view magic(raw.data() + tar::kMagic.offset, tar::kMagic.size);
  std::string_view prefix = FieldText(raw, tar::kPrefix);
  if (magic == std::string_view("ustar\0", 6) && !prefix.empty()) {
    name = std::string(prefix) + "/" + name;
  }
  if (next_path) name = *std::exchange(next_path, std::nullopt);
  if (next_size) *size = *std::exchange(next_size, std::nullopt);

  if (type == '\0') type = name.ends_with('/') ? tar::kTypeFolder : tar::kTypeRegular;
  content_left = IsHeaderOnly(type) ? 0 : static_cast<uint64_t>(*size);
  padding_left = (kBlockSize - content_left % kBlockSize) % kBlockSize;
  sink = Sink::kSkip;
  bool metadata_entry = type == tar::kTypePax || type == tar::kTypePaxGlobal ||
                        type == tar::kTypeGnuLongName || type == tar::kTypeGnuLongLink;
  if (metadata_entry) {
    if (content_left > kMaxTarMetadata) return base::Fail(Invalid("extended header too large"));
    sink = Sink::kMetadata;
    metadata_type = type;
    metadata.clear();
  } else {
    // Every entry's place is checked, also of the kinds that are skipped.
    BASE_ASSIGN_OR_RETURN(auto parts, Place(name));
    if (type == tar::kTypeRegular) {
      BASE_TRY(extractRegularFile(parts, *mode));
      sink = Sink::kFile;
    } else if (type == tar::kTypeFolder) {
      BASE_TRY(MakeFolder(parts));
    }
    // Links, devices, named pipes and the rest are skipped.
  }
  if (content_left == 0) return EndOfContent();
  return {};
}

base::Expected<void> TarExtractor::State::Deliver(std::string_view data) {
  if (sink == Sink::kMetadata) {
    metadata.append(data);
  } else if (sink == Sink::kFile) {
    while (!data.empty()) {
      ssize_t n = write(file.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(files::PathError("write", file_path, errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  return {};
}

base::Expected<void> TarExtractor::State::EndOfContent() {
  if (sink == Sink::kFile) return CommitFile();
  if (sink != Sink::kMetadata) return {};
  if (metadata_type == tar::kTypePax) {
    std::optional<std::string> path;
    std::optional<int64_t> size;
    BASE_TRY(ParsePax(metadata, path, size));
    if (path) next_path = std::move(path);
    if (size) next_size = size;
  } else if (metadata_type == tar::kTypeGnuLongName) {
    next_path = metadata.substr(0, metadata.find('\0'));
  }
  metadata.clear();
  return {};
}

base::Expected<void> TarExtractor::State::Consume(std::string_view& chunk) {
  if (content_left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(content_left, chunk.size()));
    BASE_TRY(Deliver(chunk.substr(0, n)));
    chunk.remove_prefix(n);
    content_left -= n;
    if (content_left == 0) return EndOfContent();
    return {};
  }
  if (padding_left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(padding_left, chunk.size()));
    chunk.remove_prefix(n);
    padding_left -= n;
    return {};
  }
  size_t n = std::min(kBlockSize - block.size(), chunk.size());
  block.append(chunk.substr(0, n));
  chunk.remove_prefix(n);
  if (block.size() == kBlockSize) return Header();
  return {};
}

TarExtractor::TarExtractor(std::string target) : state_(std::make_unique<State>()) {
  state_->target = fsutil::CleanPath(target.empty() ? "." : target);
  // Read once, before any file is made: the mask can only be read by setting it.
  state_->umask_bits = umask(022);
  umask(state_->umask_bits);
}

TarExtractor::~TarExtractor() { Abort(); }

base::Expected<void> TarExtractor::Write(std::string_view chunk) {
  State& s = *state_;
  if (s.failed) return base::Fail(s.failed);
  s.received += chunk.size();
  while (!chunk.empty() && !s.ended) {
    auto consumed = s.Consume(chunk);
    if (!consumed) {
      s.failed = consumed.error();
      s.RemoveTemp();
      return consumed;
    }
  }
  return {};
}

bool TarExtractor::Ended() const { return state_->ended; }

void TarExtractor::Abort() { state_->RemoveTemp(); }

const Extracted& TarExtractor::Left() const { return state_->left; }

base::Expected<void> TarExtractor::Finish() {
  State& s = *state_;
  if (s.failed) return base::Fail(s.failed);
  if (s.ended) return {};
  std::string_view why = s.received == 0 ? "the archive is empty"
                         : s.block.empty() && s.content_left == 0 && s.padding_left == 0
                             ? "the archive ends without its end blocks"
                             : "the archive ends inside an entry";
  s.failed = base::Error::Wrap(base::Format("truncated tar stream: %s", why), ErrTruncatedTar);
  s.RemoveTemp();
  return base::Fail(s.failed);
}

base::Expected<void> TarExtract(const ByteReader& reader, const std::string& target) {
  TarExtractor extractor(target);
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    BASE_ASSIGN_OR_RETURN(auto n, reader(buffer.data(), buffer.size()));
    if (n == 0) return extractor.Finish();
    BASE_TRY(extractor.Write(std::string_view(buffer.data(), n)));
  }
}

}  // namespace quorvel::archive
