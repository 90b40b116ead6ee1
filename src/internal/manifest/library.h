// The supported app frameworks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::manifest {

// The largest app file that is read to look for its app definition.
inline constexpr size_t kMaxAppFileSize = 16 << 20;

extern const base::Error ErrUnsupportedLibrary;
extern const base::Error ErrValidateQuorvelApp;

// One supported app framework. Its texts live in the static table below, so a
// Library is a small value that is cheap to copy.
struct Library {
  std::string_view Name;  // shown in the init wizard
  std::string_view Key;   // written into manifests, given to init --app-library
  uint64_t Port = 0;      // the framework's default port
  std::span<const std::string_view> Requirements;  // packages the requirements file must name

  // The form in manifests: the key.
  std::string MarshalText() const { return std::string(Key); }
  // Replaces this value with the supported library of that key; otherwise
  // ErrUnsupportedLibrary, leaving the value unchanged.
  base::Expected<void> UnmarshalText(std::string_view text);
  // Checks the app file at path (as given, no folder applied); only apps of
  // the platform's own framework are checked.
  base::Expected<void> ValidateApp(const std::string& app_file) const;
  // The example app written into a new project.
  std::string_view DefaultAppFile() const;

  bool operator==(const Library& other) const;
};

inline constexpr std::string_view kStreamlitRequirements[] = {"streamlit"};
inline constexpr std::string_view kPlotlyDashRequirements[] = {"dash", "gunicorn"};
inline constexpr std::string_view kMarimoRequirements[] = {"marimo"};
inline constexpr std::string_view kPanelRequirements[] = {"panel"};
inline constexpr std::string_view kQuorvelRequirements[] = {"quorvel"};

// Streamlit is served on port 80 on the platform, not on its usual 8501.
inline constexpr Library LibraryStreamlit{"Streamlit", "streamlit", 80, kStreamlitRequirements};
inline constexpr Library LibraryPlotlyDash{"Plotly-dash", "plotly", 8050, kPlotlyDashRequirements};
inline constexpr Library LibraryMarimo{"Marimo", "marimo", 8000, kMarimoRequirements};
inline constexpr Library LibraryPanel{"Panel", "panel", 5006, kPanelRequirements};
inline constexpr Library LibraryQuorvel{"Quorvel", "quorvel", 7001, kQuorvelRequirements};

inline constexpr std::array<Library, 5> SupportedLibraries = {
    LibraryStreamlit, LibraryPlotlyDash, LibraryMarimo, LibraryPanel, LibraryQuorvel};

// The first supported library with exactly that key (or display name);
// otherwise an empty Library and ErrUnsupportedLibrary.
base::Expected<Library> GetLibraryByKey(std::string_view key);
base::Expected<Library> GetLibraryByName(std::string_view name);

// The keys as one sentence: "streamlit, plotly, marimo, panel, and quorvel".
std::string SupportedLibraryValuesList();
// The same for any list of libraries.
std::string LibraryValuesList(std::span<const Library> libraries);
// The keys in their order, as a flag's completion candidates.
std::vector<std::string> SupportedLibraryKeys();

// Whether the text of an app of the platform's framework holds its app definition.
base::Expected<void> validateQuorvelApp(const std::string& path);

}  // namespace quorvel::manifest
