// What the app commands share: the app their options and manifest name, and
// the order of a failure's marks, which each command's own tests take for
// granted.
#include "cmd/appcmd/appcmd.h"

#include <gtest/gtest.h>

#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::appcmd {
namespace {

struct Resolved {
  base::Expected<appident::AppIdentifier> id;
  std::string printed;
};

Resolved Resolve(const std::string& dir, std::string_view org, std::string_view app,
                 ResolveOptions options = {}) {
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  Resolved r{ResolveApp(dir, org, app, options), ""};
  output::SetOutput(nullptr);
  r.printed = out.Text();
  return r;
}

TEST(ResolveApp, TheOptionsThenTheManifest) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "quorvel.toml",
                      "name = \"My App\"\n\n[deploy]\n  organization = \"acme\"\n");
  struct Case {
    const char* org;
    const char* app;
    std::string want;
  };
  const Case cases[] = {
      {"", "", "acme/my-app"},  // the app slug made from the app's name
      {"other", "", "other/my-app"},
      {"", "web", "acme/web"},
      {"o", "a", "o/a"},
  };
  for (const Case& c : cases) {
    Resolved r = Resolve(dir.path(), c.org, c.app);
    ASSERT_TRUE(r.id) << r.printed;
    EXPECT_EQ(r.id->OrganizationSlug + "/" + r.id->AppSlug, c.want);
    EXPECT_EQ(r.printed, "");
  }
}

TEST(ResolveApp, AFolderWithoutManifestIsNoAppOrAMissingSlug) {
  testutil::TempDir dir;
  Resolved plain = Resolve(dir.path(), "acme", "");
  ASSERT_FALSE(plain.id);
  EXPECT_NE(plain.printed.find("is not a quorvel app"), std::string::npos) << plain.printed;

  // download names its target by --app, so a folder that is no app yet only
  // lacks the slug.
  Resolved download = Resolve(dir.path(), "acme", "", {.uninitialized_as_missing_slug = true});
  ASSERT_FALSE(download.id);
  EXPECT_TRUE(download.printed.starts_with("\x1b[31m✕\x1b[0m \x1b[31mMissing app slug.\x1b[0m\n"))
      << download.printed;
}

TEST(ResolveApp, TheProgressLineEndsMarkedBeforeTheFailureIsPrinted) {
  testutil::TempDir dir;
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  {
    output::Task task = output::StartTask("Loading app configuration");
    EXPECT_FALSE(ResolveApp(dir.path(), "Not A Slug", "web", {.task = &task}));
  }
  output::SetOutput(nullptr);
  const std::string line =
      "Loading app "
      "configuration\x1b[2m.......................................................\x1b[0m";
  EXPECT_EQ(out.Text(), "⧖ " + line + "\r\x1b[31m✕\x1b[0m " + line +
                            "\x1b[31mError\x1b[0m\n"
                            "\x1b[31m✕\x1b[0m \x1b[31mInvalid organization \"Not A Slug\".\x1b[0m\n"
                            "\x1b[33mMust contain only lower-case alphanumerical characters and "
                            "dashes.\n\x1b[0m");
}

}  // namespace
}  // namespace quorvel::cmd::appcmd
