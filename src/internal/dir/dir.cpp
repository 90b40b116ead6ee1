/*
 * Finds and reads an app's ID, trying the newer file name first and the older one only when the
 * newer is missing.
 */
#include "internal/dir/dir.h"

#include "files/files.h"
#include "fsutil/path.h"
#include "internal/output/output.h"

namespace quorvel::dir {

const base::Error ErrAppIDNotFound = base::Error::New("app id not found");

AppIDPresence AppIDExists(std::string_view app_dir) {
  auto app_id = files::Stat(fsutil::JoinPath(app_dir, kAppIDFile));
  if (app_id) return {true, base::Error()};
  // Any failure but a missing file ends the search, so the older file cannot hide a problem with
  // the newer one.
  if (!base::Is(app_id.error(), files::ErrNotExist)) return {true, app_id.error()};
  auto tool_id = files::Stat(fsutil::JoinPath(app_dir, kToolIDFile));
  if (tool_id) return {true, base::Error()};
  if (base::Is(tool_id.error(), files::ErrNotExist)) return {false, base::Error()};
  return {false, tool_id.error()};
}

base::Expected<std::string> ReadAppID(std::string_view app_dir) {
  auto app_id = files::ReadFile(fsutil::JoinPath(app_dir, kAppIDFile), kMaxAppIDSize);
  // An empty file is still a successful read and wins over the older one.
  if (app_id || !base::Is(app_id.error(), files::ErrNotExist)) return app_id;
  auto tool_id = files::ReadFile(fsutil::JoinPath(app_dir, kToolIDFile), kMaxAppIDSize);
  if (!tool_id && base::Is(tool_id.error(), files::ErrNotExist)) {
    return base::Fail(ErrAppIDNotFound);
  }
  return tool_id;
}

void PrintReadAppIDErrors(const base::Error& err, std::string_view app_dir) {
  if (!err) return;
  // The comparison is by identity: a wrapped ErrAppIDNotFound takes the other branch and is
  // printed with its details.
  if (err.same_as(ErrAppIDNotFound)) {
    output::PrintErrorAppNotInitialized(app_dir);
  } else {
    output::PrintErrorDetails("An error occurred reading the app ID", err);
  }
}

}  // namespace quorvel::dir
