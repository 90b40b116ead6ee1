/*
 * Runs a whole Deploy on a real temporary folder against a fake platform. The fake records the
 * order of the calls and, at the upload, looks for the archive in its folder and reads the bytes
 * through the descriptor. The test then unpacks those bytes and compares the names with the
 * folder's files. The console output goes to a temporary file meanwhile.
 */
#include "cmd/deploy/deploy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/archive/archive.h"
#include "internal/output/output.h"

namespace quorvel::cmd::deploy {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A platform that accepts every step. At the upload it notes whether the
// temporary archive still stands in its folder and reads the open file.
class UploadWatcher : public AppService {
 public:
  explicit UploadWatcher(fs::path archive_path) : archive_path_(std::move(archive_path)) {}

  std::vector<std::string> calls;
  // Starts as true so that a deploy that never reaches the upload fails the check.
  bool archive_in_folder_at_upload = true;
  std::string uploaded;

  base::Expected<app::AppVersionUploadURLOutput> AppVersionUploadURL(
      const app::AppVersionUploadURLInput&) override {
    calls.push_back("AppVersionUploadURL");
    return app::AppVersionUploadURLOutput{"http://storage.invalid/upload"};
  }
  // Not expected to be called, since ReadApp finds the app; a call would show up in the list of
  // calls.
  base::Expected<app::CreateAppOutput> Create(const app::CreateAppInput&) override {
    calls.push_back("Create");
    return app::CreateAppOutput{"app-1"};
  }
  base::Expected<app::CreateAppVersionOutput> CreateVersion(
      const app::CreateAppVersionInput&) override {
    calls.push_back("CreateVersion");
    return app::CreateAppVersionOutput{"v-1", "", ""};
  }
  base::Expected<app::DeployAppOutput> DeployApp(const app::DeployAppInput&) override {
    calls.push_back("DeployApp");
    return app::DeployAppOutput{"dv-1"};
  }
  // Returns without sending an event, which counts as a deployment that ended well.
  base::Expected<void> DeployEvents(const app::DeployEventsInput&) override {
    calls.push_back("DeployEvents");
    return {};
  }
  base::Expected<app::ReadAppOutput> ReadApp(const app::ReadAppInput&) override {
    calls.push_back("ReadApp");
    return app::ReadAppOutput{"app-1"};
  }
  base::Expected<void> UploadAppSource(std::string_view, int fd, int64_t size) override {
    calls.push_back("UploadAppSource");
    // symlink_status does not follow links, so even a dangling link under this name would count as
    // present.
    archive_in_folder_at_upload = fs::exists(fs::symlink_status(archive_path_));
    uploaded.resize(static_cast<size_t>(size));
    // The buffer has its full size before the read, and a file shorter than the announced size
    // fails the check.
    EXPECT_EQ(pread(fd, uploaded.data(), uploaded.size(), 0), size);
    return {};
  }

 private:
  fs::path archive_path_;
};

// The stream is a temporary, closed at the end of its statement, so the text is on disk before
// Deploy reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(DeployTest, ArchiveLeavesItsFolderBeforeTheUploadWhichReadsItThroughTheOpenFile) {
  // A folder of its own: other checkouts on the machine run this test too.
  std::string tmpl = testing::TempDir() + "deploy-archive-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so tmpl is the real path from here on.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  WriteFile(dir / "quorvel.toml",
            "name = \"My App\"\ndescription = \"An app\"\nport = 8501\n\n[python]\n"
            "  library = \"plotly\"\n  version = \"3.11\"\n  app_file = \"app.py\"\n"
            "  requirements_file = \"requirements.txt\"\n\n[deploy]\n"
            "  organization = \"acme\"\n  app = \"my-app\"\n");
  WriteFile(dir / "app.py", "print('hi')\n");
  WriteFile(dir / "sub/data.txt", "some data\n");
  std::FILE* out = std::tmpfile();
  output::SetOutput(out);

  UploadWatcher service(dir / ".tmp_app_archive.tar");
  auto deployed = Deploy(service, {.AppDir = dir.string()});
  // The output is set back before the file is closed and before the first assertion that could
  // leave the test.
  output::SetOutput(nullptr);
  std::fclose(out);

  ASSERT_TRUE(deployed) << deployed.error().text();
  EXPECT_THAT(service.calls, ElementsAre("ReadApp", "CreateVersion", "AppVersionUploadURL",
                                         "UploadAppSource", "DeployApp", "DeployEvents"));
  EXPECT_FALSE(service.archive_in_folder_at_upload);
  EXPECT_FALSE(fs::exists(dir / ".tmp_app_archive.tar"));

  // Made only after the deploy, so it cannot end up in the archive although it lies in the same
  // folder.
  fs::path unpacked = dir / "unpacked";
  archive::TarExtractor extractor(unpacked.string());
  ASSERT_TRUE(extractor.Write(service.uploaded));
  ASSERT_TRUE(extractor.Finish());
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(unpacked)) {
    names.push_back(e.path().lexically_relative(unpacked).string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  // The list is exact, so it also shows that the archive did not pack itself.
  EXPECT_THAT(names, ElementsAre("app.py", "quorvel.toml", "sub", "sub/data.txt"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::cmd::deploy
