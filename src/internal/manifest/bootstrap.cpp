// The files of a new project. Files are created exclusively and never
// through a symbolic link: whatever exists at a path is kept, and a link
// planted at a path cannot redirect a write elsewhere.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "base/format.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/manifest/manifest.h"
#include "internal/output/output.h"

namespace quorvel::manifest {
namespace {

// Opening never follows a final symbolic link and never waits on a pipe.
constexpr int kOpenSafe = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

constexpr char kGitIgnoreComment[] = "# added by quorvel init\n";
constexpr char kAppIDFile[] = ".app_id.txt";

constexpr char kDockerfileTemplate[] =
    "FROM python:3.11-slim\n"
    "EXPOSE %d\n"
    "\n"
    "COPY requirements.txt /app/requirements.txt\n"
    "RUN pip install -r /app/requirements.txt\n"
    "\n"
    "COPY app.py /app/app.py\n"
    "\n"
    "CMD [\"streamlit\", \"run\", \"/app/app.py\", \"--server.port\", \"%d\"]";

constexpr char kDockerAppFile[] = R"py(import streamlit as st

st.header("Your app built from a Dockerfile is running!")

st.markdown(
    """
The Dockerfile in your app folder can be modified to build your app.

The Quorvel CLI has initialized this app as an example of how to build an app with a Dockerfile.

To learn how to write a Dockerfile, see Docker's documentation: https://docs.docker.com/reference/dockerfile/
"""
)
)py";

void WriteOut(std::string_view text) {
  std::FILE* out = output::Out();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void PrintSkipping(const std::string& clean_path) {
  WriteOut(base::Format("Skipping creation of \"%s\"; it already exists\n", clean_path));
}

// A regular file opened for writing; anything else is refused.
base::Expected<files::Fd> OpenRegular(const std::string& path, int flags) {
  auto fd = files::Open(path, flags | kOpenSafe, 0666);
  if (!fd) return fd;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return base::Fail(files::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Format("open %s: not a regular file", path));
  return fd;
}

// Writes content and closes; a failure is printed and returned.
base::Expected<void> WriteAndClose(files::Fd fd, const std::string& path,
                                   std::string_view content) {
  auto written = files::WriteAll(fd.get(), content, path);
  if (written) written = fd.Close(path);
  if (!written) {
    output::PrintErrorDetails("Could not write to \"%s\"", written.error(), path);
    return written;
  }
  return {};
}

base::Expected<bool> fileExists(const std::string& path) {
  auto st = files::Lstat(path);
  if (st) return true;
  if (base::Is(st.error(), files::ErrNotExist)) return false;
  return base::Fail(st.error());
}

base::Expected<void> createFile(const std::string& path) {
  BASE_ASSIGN_OR_RETURN(auto exists, fileExists(path));
  if (exists) return {};
  auto fd = files::Open(path, O_RDWR | O_CREAT | O_EXCL | kOpenSafe, 0666);
  // Made by someone else in the meantime: it exists, which is all we want.
  if (!fd && base::Is(fd.error(), files::ErrExist)) return {};
  if (!fd) return base::Fail(fd.error());
  return fd->Close(path);
}

base::Expected<void> createAndWriteIfFileNotExist(std::string_view path, std::string_view content) {
  std::string clean = fsutil::CleanPath(path);
  BASE_ASSIGN_OR_RETURN(auto exists, fileExists(clean));
  if (exists) {
    PrintSkipping(clean);
    return {};
  }
  auto fd = files::Open(clean, O_RDWR | O_CREAT | O_EXCL | kOpenSafe, 0666);
  if (!fd && base::Is(fd.error(), files::ErrExist)) {
    PrintSkipping(clean);
    return {};
  }
  if (!fd) return base::Fail(fd.error());
  return WriteAndClose(std::move(*fd), clean, content);
}

// Writes content into the existing file at path, never creating it: at its
// end (after a line break when the file is not empty), or in place of its
// content when replace is set. Failures are printed.
base::Expected<void> writeExistingFile(std::string_view path, std::string_view content,
                                       bool replace) {
  std::string clean = fsutil::CleanPath(path);
  auto fd = files::Open(clean, O_WRONLY | (replace ? O_TRUNC : O_APPEND) | kOpenSafe);
  if (!fd) {
    output::PrintErrorDetails("Could not open \"%s\"", fd.error(), clean);
    return base::Fail(fd.error());
  }
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) {
    auto err = files::PathError("stat", clean, errno);
    output::PrintErrorDetails("Could not determine the file size of \"%s\"", err, clean);
    return base::Fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    auto err = base::Error::New(base::Format("open %s: not a regular file", clean));
    output::PrintErrorDetails("Could not open \"%s\"", err, clean);
    return base::Fail(err);
  }
  std::string text = st.st_size > 0 ? "\n" : "";
  text.append(content);
  return WriteAndClose(std::move(*fd), clean, text);
}

base::Expected<void> writeOrAppendFile(std::string_view path, std::string_view content) {
  return writeExistingFile(path, content, false);
}

// The ID is the file's whole content: an earlier ID is replaced, not
// appended to, since readers take the content untrimmed.
base::Expected<void> createAppIDFile(std::string_view dir, std::string_view app_id) {
  std::string path = fsutil::JoinPath(dir, kAppIDFile);
  if (auto created = createFile(path); !created) {
    output::PrintUnknownError(created.error());
    return created;
  }
  return writeExistingFile(path, app_id, true);
}

base::Expected<void> addToGitIgnore(std::string_view dir, const std::vector<std::string>& lines) {
  std::string path = fsutil::JoinPath(dir, ".gitignore");
  if (auto created = createFile(path); !created) {
    output::PrintUnknownError(created.error());
    return created;
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return writeOrAppendFile(path, text);
}

// Each requirement is tested against the content as it was before any was
// appended, so appended requirements each get their own leading line break
// when that content did not end with one.
base::Expected<void> addRequirementToFile(int fd, const std::string& path, std::string_view content,
                                          std::string_view requirement) {
  if (content.find(requirement) != std::string_view::npos) return {};
  std::string text;
  if (!content.empty() && content.back() != '\n') text += '\n';
  text.append(requirement);
  text += '\n';
  return files::WriteAll(fd, text, path);
}

}  // namespace

base::Expected<void> Python::bootstrapRequirements(std::string_view dir) const {
  std::string path = fsutil::JoinPath(dir, RequirementsFile);
  BASE_ASSIGN_OR_RETURN(auto content, files::ReadFile(path, kMaxRequirementsSize));
  BASE_ASSIGN_OR_RETURN(auto fd, OpenRegular(path, O_WRONLY | O_APPEND));
  for (std::string_view requirement : Library.Requirements) {
    BASE_TRY(addRequirementToFile(fd.get(), path, content, requirement));
  }
  return fd.Close(path);
}

base::Expected<void> Python::bootstrapFiles(std::string_view dir) const {
  BASE_TRY(createAndWriteIfFileNotExist(fsutil::JoinPath(dir, AppFile), Library.DefaultAppFile()));
  BASE_TRY(createFile(fsutil::JoinPath(dir, RequirementsFile)));
  return bootstrapRequirements(dir);
}

base::Expected<void> Docker::bootstrapFiles(std::string_view dir, uint64_t port) const {
  std::string dockerfile = fsutil::JoinPath(dir, Dockerfile);
  BASE_ASSIGN_OR_RETURN(auto exists, fileExists(dockerfile));
  if (exists) return base::Fail(ErrNoBootstrapDockerfileExists);
  BASE_TRY(createAndWriteIfFileNotExist(dockerfile, base::Format(kDockerfileTemplate, port, port)));
  BASE_TRY(createAndWriteIfFileNotExist(fsutil::JoinPath(dir, "app.py"), kDockerAppFile));
  return createAndWriteIfFileNotExist(fsutil::JoinPath(dir, "requirements.txt"), "streamlit\n");
}

base::Expected<void> Manifest::BootstrapFiles(std::string_view app_id, std::string_view dir) const {
  auto toml = ToTOML();
  if (!toml) return base::Fail(ErrEncodingManifest);

  std::vector<std::string> ignore_lines = {kGitIgnoreComment, ".env"};
  if (!app_id.empty()) {
    BASE_TRY(createAppIDFile(dir, app_id));
    ignore_lines.push_back(kAppIDFile);
  }
  BASE_TRY(addToGitIgnore(dir, ignore_lines));

  if (Python) {
    BASE_TRY(Python->bootstrapFiles(dir));
  } else if (Docker) {
    auto docker = Docker->bootstrapFiles(dir, App.Port);
    if (!docker && base::Is(docker.error(), ErrNoBootstrapDockerfileExists)) {
      output::Notify("Skipping Dockerfile bootstrapping",
                     "A Dockerfile already exists at %q, so Quorvel CLI will not bootstrap an "
                     "example Dockerfile app.",
                     fsutil::JoinPath(dir, Docker->Dockerfile));
    } else if (!docker) {
      return docker;
    }
  } else {
    return base::Fail(ErrNoLibraryBootstrapped);
  }

  std::string cover = fsutil::JoinPath(dir, App.CoverImage);
  BASE_ASSIGN_OR_RETURN(auto cover_exists, fileExists(cover));
  if (cover_exists) {
    PrintSkipping(cover);
  } else {
    BASE_TRY(assets::CopyToolPlaceholderCover(cover));
  }

  return createAndWriteIfFileNotExist(fsutil::JoinPath(dir, kManifestFileName), *toml);
}

}  // namespace quorvel::manifest
