// A recursive directory walk: a folder is visited before its contents, the
// entries of each folder in byte order of their names; symbolic links are
// reported as links and never followed, except a root that is itself a link,
// which is resolved once so that the walk covers the folder it leads to.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/error.h"

namespace fsutil {

struct WalkEntry {
  std::string path;  // the root as given, joined with rel
  std::string rel;   // relative to the root with "/" between names; "." for the root
  struct stat info{};
  // The open folder that holds the entry (AT_FDCWD for the root) and the
  // entry's name in it, valid during the visit: *at() calls with them spare
  // the kernel a look-up of every folder along the path.
  int dir_fd = -1;
  std::string name;
};

// Called once for each path. `err` is set when the path cannot be examined
// (info is then zero) or when it is a folder that cannot be listed (the walk
// does not go into it). An error returned by the visitor stops the walk and is
// the walk's result.
using WalkVisitor =
    std::function<base::Expected<void>(const WalkEntry& entry, const base::Error& err)>;

base::Expected<void> Walk(const std::string& root, const WalkVisitor& visit);

}  // namespace fsutil
