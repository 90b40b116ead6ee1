// The app manifest quorvel.toml: the current form, the two older flat forms
// that are still read, their conversion, the TOML and JSON writers, and the
// files of a new project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/manifest/library.h"

namespace quorvel::manifest {

// The largest manifest, and the largest requirements file `init` reads.
inline constexpr size_t kMaxManifestSize = 4 << 20;
inline constexpr size_t kMaxRequirementsSize = 4 << 20;

extern const base::Error ErrNoPythonAppConfig;
extern const base::Error ErrEncodingManifest;
extern const base::Error ErrNoLibraryBootstrapped;
extern const base::Error ErrNoBootstrapDockerfileExists;

// The file name of the manifest in an app folder.
inline constexpr char kManifestFileName[] = "quorvel.toml";

// What the app is; its keys stand at the top level of the manifest.
struct App {
  std::string Name{};                                 // "name"
  std::string Description{};                          // "description"
  std::string CoverImage{};                           // "cover_image", relative to the app folder
  std::optional<std::vector<std::string>> Exclude{};  // "exclude", archive exclusions
  uint64_t Port = 0;                                  // "port"

  bool operator==(const App&) const = default;
};

// [python]
struct Python {
  manifest::Library Library{};     // "library", as its key
  std::string Version{};           // "version", such as "3.11"
  std::string AppFile{};           // "app_file", relative to the app folder
  std::string RequirementsFile{};  // "requirements_file", relative to the app folder

  // Writes the example app file when absent and the requirements file.
  base::Expected<void> bootstrapFiles(std::string_view dir) const;
  // Appends the library's requirements that the requirements file lacks.
  base::Expected<void> bootstrapRequirements(std::string_view dir) const;

  bool operator==(const Python&) const = default;
};

// [docker]; empty texts are left out when written.
struct Docker {
  std::string Dockerfile{};  // "dockerfile", relative to the app folder
  std::string Context{};     // "context", the build context folder

  // Writes an example Dockerfile app; ErrNoBootstrapDockerfileExists when
  // the Dockerfile exists already.
  base::Expected<void> bootstrapFiles(std::string_view dir, uint64_t port) const;

  bool operator==(const Docker&) const = default;
};

// [deploy]
struct Deployment {
  std::string OrganizationSlug{};  // "organization"
  std::string AppSlug{};           // "app"

  bool operator==(const Deployment&) const = default;
};

struct Manifest {
  manifest::App App{};
  std::optional<manifest::Python> Python{};
  std::optional<manifest::Docker> Docker{};
  std::optional<manifest::Deployment> Deployment{};

  base::Expected<std::string> ToTOML() const;
  // Compact JSON with the TOML key names, as the platform takes it.
  base::Expected<std::string> ToJSON() const;

  // Checks the app file of a platform-framework app. A relative app file is
  // taken from app_dir.
  base::Expected<void> ValidateApp(std::string_view app_dir) const;

  // Writes the files of a new project into dir: the app-ID file when app_id
  // is not empty, .gitignore lines, the framework's example files, the cover
  // image and the manifest. Existing files are kept; the first error returns.
  base::Expected<void> BootstrapFiles(std::string_view app_id, std::string_view dir) const;

  bool operator==(const Manifest&) const = default;
};

// The older flat form with a [deploy] table.
struct ManifestV1 {
  std::string Name{};                                 // "name"
  std::string Description{};                          // "description"
  manifest::Library Library{};                        // "library"
  std::string Python{};                               // "python", the Python version
  std::string AppFile{};                              // "app_file"
  std::string RequirementsFile{};                     // "requirements_file"
  uint64_t Port = 0;                                  // "port"
  std::string CoverImage{};                           // "cover_image"
  std::optional<std::vector<std::string>> Exclude{};  // "exclude"
  std::optional<manifest::Deployment> Deployment{};   // "deploy"

  Manifest ToManifest() const;
  base::Expected<std::string> ToTOML() const;
  base::Expected<std::string> ToJSON() const;
};

// The oldest flat form: no [deploy] table, and the port as a decimal text.
struct ManifestV0 {
  std::string Name{};
  std::string Description{};
  manifest::Library Library{};
  std::string Python{};
  std::string AppFile{};
  std::string RequirementsFile{};
  std::string Port{};
  std::string CoverImage{};
  std::optional<std::vector<std::string>> Exclude{};

  // Fails when the port is not an unsigned decimal number of 64 bits.
  base::Expected<Manifest> ToManifest() const;
};

// Reads the manifest file at path in the current form, else in one of the
// flat forms. When no form can be read, the current form's error is
// returned: a TOML syntax or type error has a text beginning with "toml:".
base::Expected<Manifest> Load(const std::string& path);

// Decoding of the document text in one form each.
base::Expected<Manifest> load(std::string_view document);
base::Expected<ManifestV1> loadV1(std::string_view document);
base::Expected<ManifestV0> loadV0(std::string_view document);

// Whether dir holds quorvel.toml: exists is false only when examining it
// failed with "does not exist"; error is the examination's error, if any, so
// a folder that cannot be examined counts as holding one.
struct ManifestPresence {
  bool exists;
  base::Error error;
};
ManifestPresence ManifestExists(std::string_view dir);

// The App of a new manifest, with the default cover and exclusions.
App NewApp(std::string name, std::string description, uint64_t port);

}  // namespace quorvel::manifest
