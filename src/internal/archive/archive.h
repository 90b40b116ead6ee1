// The app archive: the exclude patterns of the manifest, the tar archive that
// deploy uploads and download unpacks, and the zip archive of legacy push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::archive {

// Extended headers and long names of an extracted archive are held in
// memory: far more than any real name needs, little enough that a hostile
// stream cannot exhaust memory.
inline constexpr uint64_t kMaxTarMetadata = 1 << 20;
// The files an extraction wrote whole that are remembered, to tell an
// earlier entry's file from the user's when a later entry of its name breaks.
inline constexpr size_t kMaxRememberedFiles = 1 << 16;

// Fixed errors, found with base::Is in the errors returned below.
extern const base::Error ErrArchiveIsLink;        // a symbolic link stands at the archive path
extern const base::Error ErrFileChanged;          // a file changed size while it was copied
extern const base::Error ErrUnsupportedFileType;  // a socket in the source folder
extern const base::Error ErrInvalidTar;           // a damaged or truncated tar stream
extern const base::Error ErrTruncatedTar;         // one that ends before its end blocks
extern const base::Error ErrOutsideTarget;        // an entry would land outside the target
extern const base::Error ErrThroughLink;          // an entry would be written through a link

// Exclude patterns. Paths are relative to the source folder, with "/"
// between names and no leading "./"; the source folder itself is ".".

// True when any of the patterns matches the path.
bool shouldExclude(const std::vector<std::string>& patterns, std::string_view path);
// One exclude pattern against one path (see exclude.cpp for the rules).
bool match(std::string_view pattern, std::string_view path);
// A pattern holding "**", compared as plain text.
bool evalDblAsterisk(std::string_view pattern, std::string_view path);
// Whether the pattern globs any folder above the path, nearest first.
bool matchFolder(std::string_view pattern, std::string_view path);

// Writes a tar archive (ustar, with extended headers only where a value does
// not fit) of the source folder to the archive path, leaving out excluded
// paths and the archive itself. A failed archive is left in place.
base::Expected<void> TarCreate(const std::string& source, const std::string& archive_path,
                               const std::vector<std::string>& patterns);

// Writes a zip archive (stored entries, zip64 records where sizes, offsets or
// the number of entries need them) of the source folder.
base::Expected<void> ZipCreate(const std::string& source, const std::string& archive_path,
                               const std::vector<std::string>& patterns);

// Reads up to `size` bytes into `buffer`; 0 means the end of the stream.
using ByteReader = std::function<base::Expected<size_t>(char* buffer, size_t size)>;

// Unpacks regular files and folders of a tar stream below the target folder
// (empty: the current folder); other entry types are skipped. Every entry's
// path is checked before anything is written for it: names that climb out of
// the target and paths through symbolic links are refused. Each file is
// written under a temporary name beside its place and renamed over it only
// when whole, so a failure leaves every file as it was or whole. A stream
// that ends before its two end blocks is an error (ErrTruncatedTar).
base::Expected<void> TarExtract(const ByteReader& reader, const std::string& target);

// What an extraction left on disk, for telling the user after a failure.
struct Extracted {
  uint64_t files = 0;    // regular files written whole under their names
  uint64_t folders = 0;  // folders made (existing ones are not counted)
  // The file being written when the extraction stopped (the target joined
  // with its name), or empty; its partial content was removed.
  std::string partial;
  // Whether a file stood at that name: it was left as it was.
  bool partial_existed = false;
  // Whether that file was an earlier entry of the same name, written whole
  // by this extraction, so not the one that stood there before it; and
  // whether that could not be told (more files written than it remembers).
  bool partial_from_archive = false;
  bool partial_origin_unknown = false;
};

// The same unpacking fed piece by piece, for a stream that arrives in chunks
// (an HTTP response body): Write each chunk as it comes, then Finish.
class TarExtractor {
 public:
  explicit TarExtractor(std::string target);
  // Stops as Abort does.
  ~TarExtractor();
  TarExtractor(const TarExtractor&) = delete;
  TarExtractor& operator=(const TarExtractor&) = delete;

  // After the first error every further call returns that error; the file
  // being written is then removed, as by Abort.
  base::Expected<void> Write(std::string_view chunk);
  // Fails when the stream ended before the archive's end (ErrTruncatedTar).
  base::Expected<void> Finish();
  // Whether the archive's end was read: what follows it is not looked at.
  bool Ended() const;
  // Stops the extraction where it is: the temporary file of the entry being
  // written is removed, its final name keeps what stood there. What was
  // written whole and the folders made stay.
  void Abort();
  const Extracted& Left() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::archive
