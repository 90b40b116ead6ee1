/*
 * Converts the older flat manifests to the current form, looks for a manifest in a folder, builds
 * the App of a new project and checks a configured app file. A ManifestV0 is converted by way of
 * ManifestV1, so the mapping from flat fields to tables stands in one place. Parsing the V0 port
 * text is the only step of that conversion that can fail.
 */
#include "internal/manifest/manifest.h"

#include <charconv>

#include "base/format.h"
#include "files/files.h"
#include "fsutil/path.h"

namespace quorvel::manifest {

const base::Error ErrNoPythonAppConfig = base::Error::New("no python app configured");
const base::Error ErrEncodingManifest = base::Error::New("error encoding manifest");
const base::Error ErrNoLibraryBootstrapped = base::Error::New("no library bootstrapped");
const base::Error ErrNoBootstrapDockerfileExists =
    base::Error::New("cannot bootstrap with pre-existing dockerfile");

namespace {

base::Expected<uint64_t> ParseUnsigned(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "", "+80", "-80" and "80a" are invalid syntax. from_chars
  // consumes all the digits even on overflow, so 18446744073709551616 passes this test and is
  // reported as out of range below.
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    return base::Fail(base::Format("parsing %q: invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range) {
    return base::Fail(base::Format("parsing %q: value out of range", text));
  }
  return value;
}

}  // namespace

Manifest ManifestV1::ToManifest() const {
  Manifest m;
  // The values are given by position, so they must follow the field order of App and Python in the
  // header. The flat Python text lands in Version. Python is always set by this conversion and
  // Docker never is.
  m.App = manifest::App{Name, Description, CoverImage, Exclude, Port};
  m.Python = manifest::Python{Library, Python, AppFile, RequirementsFile};
  m.Deployment = Deployment;
  return m;
}

base::Expected<Manifest> ManifestV0::ToManifest() const {
  BASE_ASSIGN_OR_RETURN(auto port, ParseUnsigned(Port));
  return ManifestV1{Name, Description, Library, Python,      AppFile, RequirementsFile,
                    port, CoverImage,  Exclude, std::nullopt}
      .ToManifest();
}

ManifestPresence ManifestExists(std::string_view dir) {
  auto st = files::Stat(fsutil::JoinPath(dir, kManifestFileName));
  if (st) return {true, base::Error()};
  return {!base::Is(st.error(), files::ErrNotExist), st.error()};
}

App NewApp(std::string name, std::string description, uint64_t port) {
  return App{std::move(name), std::move(description), "app_cover.jpg",
             std::vector<std::string>{"*venv", "venv*", ".git", ".env"}, port};
}

base::Expected<void> Manifest::ValidateApp(std::string_view app_dir) const {
  if (!Python) return base::Fail(ErrNoPythonAppConfig);
  std::string path = Python->AppFile;
  // An absolute app file is used as it stands; an empty or relative one is joined to app_dir,
  // because Library::ValidateApp applies no folder itself.
  if (path.empty() || path[0] != '/') path = fsutil::JoinPath(app_dir, path);
  return Python->Library.ValidateApp(path);
}

}  // namespace quorvel::manifest
