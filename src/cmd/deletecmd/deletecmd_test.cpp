// The delete's run against a fake of its AppService: which app it asks the
// platform to delete, what it prints for each answer, and what the command
// returns.
#include "cmd/deletecmd/deletecmd.h"

#include <gtest/gtest.h>

#include "cmd/errorhandling/errorhandling.h"
#include "internal/dir/dir.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::deletecmd {
namespace {

// Records each request and returns the preset answer. An answer left unset holds no error, so the
// delete then succeeds.
class FakeApps : public AppService {
 public:
  base::Expected<void> answer;
  std::vector<std::string> deleted;  // organization/app of each call

  base::Expected<void> Delete(const app::DeleteAppInput& input) override {
    deleted.push_back(input.OrganizationSlug + "/" + input.AppSlug);
    return answer;
  }
};

struct Ran {
  base::Expected<void> result;
  std::string printed;
};

// Sends one run through the AppService overload and returns its result beside the text it printed
// through output.
Ran RunOn(FakeApps& fake, const DeleteOptions& options) {
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  appcmd::Factory<AppService> services = [&fake] {
    // The fake belongs to the calling test, so the deleter does nothing; the default one would
    // delete an object that was not made with new.
    return std::shared_ptr<AppService>(&fake, [](AppService*) {});
  };
  auto result = run(services, options);
  // Taken off before out is destroyed, as its destructor closes the file.
  output::SetOutput(nullptr);
  return {result, out.Text()};
}

// An error as the output helpers print it.
std::string Printed(std::string_view header, std::string_view details) {
  // The header is red after a red cross and the details are yellow, with the last newline inside
  // the yellow part.
  return "\x1b[31m✕\x1b[0m \x1b[31m" + std::string(header) + "\x1b[0m\n\x1b[33m" +
         std::string(details) + "\n\x1b[0m";
}

TEST(DeleteRun, EachAnswerOfThePlatform) {
  struct Case {
    base::Expected<void> answer;
    std::string printed;
  };
  // One success and three failures: two wrap a known error that selects its own message, without
  // the wrapping text, and a plain one falls to the general message, which quotes it.
  const Case cases[] = {
      {{}, "\x1b[32m\x1b[32m✓\x1b[0m\x1b[0m Deleted app acme/my-app\n"},
      {base::Fail(base::Error::Wrap("access denied: no", app::ErrAccessDenied)),
       Printed("Access denied.",
               "Hint: You may have specified an organization name instead of an organization "
               "slug.\nIs the organization slug \"acme\" and the app slug \"my-app\" correct?")},
      {base::Fail(base::Error::Wrap("app not found: gone", app::ErrAppNotFound)),
       Printed("App not found",
               "The app \"acme/my-app\" cannot be found. Did you specify the correct organization "
               "and app slug?")},
      {base::Fail(base::Error::New("connection refused")),
       Printed("Error occurred for app \"acme/my-app\"", "Details: connection refused")},
  };
  // The folder has no manifest; both slugs are given, so the app can be named without one.
  testutil::TempDir dir;
  for (const Case& c : cases) {
    // A new fake for each case, so that deleted holds the request of that run alone.
    FakeApps fake;
    fake.answer = c.answer;
    Ran ran = RunOn(fake, {{.app_dir = dir.path(), .org_slug = "acme", .app_slug = "my-app"}});
    EXPECT_EQ(ran.printed, c.printed);
    EXPECT_EQ(fake.deleted, std::vector<std::string>{"acme/my-app"});
    // A failure is printed once: the command adds nothing.
    EXPECT_EQ(ran.result.has_value(), c.answer.has_value());
    if (!ran.result) {
      // The platform's error is gone from the result, so its cause can be seen only in the printed
      // text.
      EXPECT_TRUE(ran.result.error().same_as(errorhandling::ErrAlreadyPrinted));
    }
  }
}

TEST(DeleteRun, TheManifestNamesTheAppWhenTheOptionsDoNot) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "quorvel.toml",
                      "name = \"My App\"\n\n[deploy]\n  organization = \"acme\"\n");
  FakeApps fake;
  // Both slugs are left empty, so the organization and the app have to come from the manifest.
  Ran ran = RunOn(fake, {{.app_dir = dir.path()}});
  ASSERT_TRUE(ran.result);
  // A missing app slug is made from the app's name.
  EXPECT_EQ(fake.deleted, std::vector<std::string>{"acme/my-app"});
}

TEST(DeleteRun, AnAppThatCannotBeNamedIsNotAskedFor) {
  testutil::TempDir dir;
  FakeApps fake;
  // With neither slugs nor a manifest, ResolveApp fails and the run ends before the service is
  // asked.
  Ran ran = RunOn(fake, {{.app_dir = dir.path()}});
  ASSERT_FALSE(ran.result);
  EXPECT_TRUE(ran.result.error().same_as(errorhandling::ErrAlreadyPrinted));
  EXPECT_TRUE(fake.deleted.empty());
  EXPECT_NE(ran.printed, "");
}

TEST(DeleteRun, ALegacyFolderIsToldOfTheChangedCommandBeforeTheDelete) {
  testutil::TempDir dir;
  // This file alone marks the folder as legacy. It is no manifest, so the run below gives both
  // slugs.
  testutil::WriteFile(dir / dir::kAppIDFile, "tool-1\n");
  FakeApps fake;
  Ran ran = RunOn(fake, {{.app_dir = dir.path(), .org_slug = "acme", .app_slug = "my-app"}});
  ASSERT_TRUE(ran.result);
  size_t notice = ran.printed.find("\"quorvel delete\" has changed");
  size_t deleted = ran.printed.find("Deleted app acme/my-app");
  ASSERT_NE(notice, std::string::npos) << ran.printed;
  // Both texts are in the one captured file, so the smaller position was printed first.
  EXPECT_LT(notice, deleted);
}

}  // namespace
}  // namespace quorvel::cmd::deletecmd
