// The download against fakes of its AppService and of the storage host's
// HTTP client: which step stops it, whether anything is fetched, what is
// asked before writing into a folder, and the GET it sends.
#include "cmd/download/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "http/http.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::download {
namespace {

// Scripts both answers of the service and logs each call with its arguments, so a test can check
// the order of the steps and the IDs handed from one to the next. The defaults make both steps
// succeed: version v-1 and an https address for it.
class FakeApps : public AppService {
 public:
  base::Expected<app::CurrentAppVersionOutput> version = app::CurrentAppVersionOutput{"v-1"};
  base::Expected<app::AppVersionDownloadURLOutput> url =
      app::AppVersionDownloadURLOutput{"https://storage.invalid/v-1.tar"};
  std::vector<std::string> calls;

  base::Expected<app::AppVersionDownloadURLOutput> AppVersionDownloadURL(
      const app::AppVersionDownloadURLInput& input) override {
    calls.push_back("AppVersionDownloadURL " + input.AppVersionID);
    return url;
  }
  base::Expected<app::CurrentAppVersionOutput> CurrentAppVersion(
      const app::CurrentAppVersionInput& input) override {
    calls.push_back("CurrentAppVersion " + input.OrganizationSlug + "/" + input.AppSlug);
    return version;
  }
};

// A storage host that answers with `body` in two chunks.
class FakeStorage : public http::Client {
 public:
  std::string body;
  std::vector<http::Request> requests;

  base::Expected<http::Response> Do(const http::Request& request,
                                    const http::BodySink& sink) override {
    requests.push_back(request);
    // A request whose accept_status turns down 200 gets its response without any of the body
    // reaching the sink.
    if (request.accept_status && !request.accept_status(200)) return http::Response{200};
    // An odd size leaves the longer part second: 5 bytes go out as 2 and 3. An empty body gives
    // two empty chunks.
    size_t half = body.size() / 2;
    for (std::string_view part :
         {std::string_view(body).substr(0, half), std::string_view(body).substr(half)}) {
      // A sink that returns false ends the transfer early, yet the response is still a 200, so the
      // caller has to remember for itself that it stopped.
      if (!sink(part)) break;
    }
    return http::Response{200};
  }
};

struct Ran {
  base::Expected<void> result;
  std::string printed;
  std::vector<std::string> asked;  // the folders the confirmation was asked about
};

// Runs the real download for acme/web with a scripted answer to the overwrite question. Standing
// in for promptConfirmOverwrite, the lambda records each folder it is asked about, so a test can
// tell "never asked" from "asked and declined".
Ran Download(FakeStorage& storage, FakeApps& apps, const std::string& app_dir, bool answer) {
  Ran ran;
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  ran.result = download::Download(
      storage, apps,
      [&](const std::string& folder) {
        ran.asked.push_back(folder);
        return answer;
      },
      app_dir, "web", "acme");
  // The capture is detached while `out` still exists; the output would otherwise keep pointing at
  // a file that ends with this function.
  output::SetOutput(nullptr);
  ran.printed = out.Text();
  return ran;
}

TEST(DownloadTest, ALocatingStepThatFailsFetchesNothing) {
  struct Case {
    const char* name;
    base::Expected<app::CurrentAppVersionOutput> version;
    base::Expected<app::AppVersionDownloadURLOutput> url;
    std::string error_header;
  };
  const Case cases[] = {
      {"not deployed", base::Fail(app::ErrNotDeployed), app::AppVersionDownloadURLOutput{},
       "Error occurred for app \"acme/web\""},
      {"the address refused", app::CurrentAppVersionOutput{"v-1"},
       base::Fail(base::Error::Wrap("access denied", app::ErrAccessDenied)), "Access denied."},
      {"the address failed", app::CurrentAppVersionOutput{"v-1"},
       base::Fail(base::Error::New("server failure")), "Error getting app download URL"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApps apps;
    apps.version = c.version;
    apps.url = c.url;
    FakeStorage storage;
    // The folder does not exist and the scripted answer is yes, so neither the question nor a
    // refusal can be what keeps the storage host from being asked.
    Ran ran = Download(storage, apps, dir / "out", true);
    EXPECT_FALSE(ran.result);
    // The red code before the header and the reset and newline after it pin the header as a whole
    // line, not as part of a longer one.
    EXPECT_NE(ran.printed.find("\x1b[31m" + c.error_header + "\x1b[0m\n"), std::string::npos)
        << ran.printed;
    EXPECT_TRUE(ran.asked.empty());
    EXPECT_TRUE(storage.requests.empty());
  }
}

TEST(DownloadTest, AStorageAddressOfAnotherSchemeIsNeverFetched) {
  testutil::TempDir dir;
  FakeApps apps;
  // Both service steps succeed here, so only the scheme of the address can stop the run, before
  // the client is called and before the folder is made.
  apps.url = app::AppVersionDownloadURLOutput{"file:///etc/passwd"};
  FakeStorage storage;
  Ran ran = Download(storage, apps, dir / "out", true);
  EXPECT_FALSE(ran.result);
  EXPECT_TRUE(storage.requests.empty());
  EXPECT_FALSE(testutil::Exists(dir / "out"));
}

TEST(DownloadTest, AnExistingFolderIsWrittenIntoOnlyWhenTheUserSaysYes) {
  testutil::TempDir dir;
  FakeApps apps;
  FakeStorage storage;
  // The temporary folder itself is the target, and it exists, so the question must come up once,
  // with that very path.
  Ran declined = Download(storage, apps, dir.path(), false);
  ASSERT_TRUE(declined.result);  // a declined question is no failure
  EXPECT_EQ(declined.asked, std::vector<std::string>{dir.path()});
  EXPECT_TRUE(storage.requests.empty());
  EXPECT_NE(declined.printed.find("Download interrupted"), std::string::npos);
}

TEST(DownloadTest, TheSourcesArriveWithAPlainGetIntoTheFolderOfTheAppSlug) {
  testutil::TempDir src, dest;
  testutil::WriteFile(src / "app.py", "print('hi')\n");
  ASSERT_TRUE(archive::TarCreate(src.path(), src / "a.tar", {}));
  FakeApps apps;
  FakeStorage storage;
  storage.body = testutil::ReadFile(src / "a.tar");
  // Without an app folder the sources go into a folder named by --app, in
  // the working directory.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dest.path().c_str()), 0);
  Ran ran = Download(storage, apps, "", true);
  // The working directory belongs to the whole process and a failing ASSERT returns from the test
  // at once, so it is restored before the result is checked.
  ASSERT_EQ(chdir(cwd), 0);
  // Given a null buffer, getcwd allocates the one it returns, which leaves freeing it to the
  // caller.
  std::free(cwd);
  ASSERT_TRUE(ran.result) << ran.printed;
  EXPECT_TRUE(ran.asked.empty());
  // The version ID answered by the first call has to be the input of the second.
  EXPECT_EQ(apps.calls,
            (std::vector<std::string>{"CurrentAppVersion acme/web", "AppVersionDownloadURL v-1"}));
  ASSERT_EQ(storage.requests.size(), 1u);
  const http::Request& get = storage.requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "https://storage.invalid/v-1.tar");
  EXPECT_TRUE(get.headers.empty());  // no token, no header of the tool's own
  EXPECT_EQ(get.redirects, http::Redirects::kFollow);
  // The path joins the app slug "web" and the name the file has inside the archive.
  EXPECT_EQ(testutil::ReadFile(dest / "web/app.py"), "print('hi')\n");
}

}  // namespace
}  // namespace quorvel::cmd::download
