/*
 * Checks how slugs are resolved, made from names, validated and reported. The slug tests call the
 * helpers directly. The resolving tests pass either a manifest built in memory or a temporary
 * folder whose manifest file changes from step to step, so the order of those steps matters. The
 * printing test redirects the program's output to a captured file and searches the text for each
 * message.
 */
#include "internal/appident/appident.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::appident {
namespace {

// White space at the start is not trimmed, so " leading blank" keeps a leading "-". Characters
// outside the allowed set are dropped rather than transliterated: "Café" loses its last letter and
// gives "caf". A name with nothing usable, such as "!!!", gives an empty slug, which callers must
// expect.
TEST(AppSlugTest, MadeFromTheAppName) {
  struct Case {
    std::string_view name, want;
  } cases[] = {
      {"My First App!", "my-first-app"},
      {" leading blank", "-leading-blank"},
      {"Café", "caf"},
      {"tabs\t\tand \n\r\f runs", "tabs-and-runs"},
      {"a ! b", "a-b"},  // removed characters leave one run of white space
      {"ÄÖÜ straße", "-strae"},
      {"KELVIN \xe2\x84\xaa", "kelvin-k"},  // the Kelvin sign lower-cases to k
      {"no\xc2\xa0"
       "break\vtab",
       "nobreaktab"},  // only ASCII white space counts
      {"bad \xff byte", "bad-byte"},
      {"already-a-slug-9", "already-a-slug-9"},
      {"!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(manifestAppNameToAppSlug(c.name), c.want) << c.name;
}

// Hyphens may stand anywhere and repeat, so "-" alone is valid; the empty string is not, because
// the pattern asks for at least one character.
TEST(AppSlugTest, Validity) {
  for (std::string_view ok : {"a", "-", "a--b-", "0-9"}) EXPECT_TRUE(IsValidSlug(ok)) << ok;
  for (std::string_view bad : {"", "A", "a b", "a_b", "é"}) EXPECT_FALSE(IsValidSlug(bad)) << bad;
}

// Without the second argument the manifest has no deploy table at all, which differs from a table
// whose app slug is empty.
manifest::Manifest Named(std::string name, std::optional<manifest::Deployment> deploy = {}) {
  manifest::Manifest m;
  m.App.Name = std::move(name);
  m.Deployment = std::move(deploy);
  return m;
}

// The expected identifier matters on failure too: a missing slug leaves both fields empty, even
// when the other one was given, while an invalid slug returns both. For "Acme" with the name "!",
// the organisation's error comes first although the app slug is empty as well.
TEST(GetAppIdentifierTest, ResolvesAndChecksSlugs) {
  struct Case {
    const char* name;
    std::optional<manifest::Manifest> manifest;
    std::string_view org, app;
    AppIdentifier want;
    const base::Error* want_err;
  } cases[] = {
      {"app slug from the name",
       Named("My First App!"),
       "acme",
       "",
       {"acme", "my-first-app"},
       nullptr},
      {"slugs from the deploy table",
       Named("x", manifest::Deployment{"org", "app"}),
       "",
       "",
       {"org", "app"},
       nullptr},
      {"flags win",
       Named("x", manifest::Deployment{"org", "app"}),
       "o2",
       "a2",
       {"o2", "a2"},
       nullptr},
      {"empty deploy app slug falls back to the name",
       Named("Y", manifest::Deployment{"o", ""}),
       "",
       "",
       {"o", "y"},
       nullptr},
      {"no organisation", Named("x"), "", "", {}, &ErrMissingOrganizationSlug},
      {"invalid organisation before missing app",
       Named("!"),
       "Acme",
       "",
       {"Acme", ""},
       &ErrInvalidOrganizationSlug},
      {"name without slug characters", Named("!!"), "acme", "", {}, &ErrMissingAppSlug},
      {"invalid app flag", Named("x"), "acme", "My_App", {"acme", "My_App"}, &ErrInvalidAppSlug},
  };
  for (const auto& c : cases) {
    // The folder does not exist, so a result other than ErrAppNotInitialized shows that the
    // manifest passed in was used instead of one loaded from disk.
    auto [id, err] =
        GetAppIdentifier("/nonexistent", c.manifest ? &*c.manifest : nullptr, c.org, c.app);
    EXPECT_EQ(id, c.want) << c.name;
    if (c.want_err) {
      EXPECT_TRUE(err.same_as(*c.want_err)) << c.name << ": " << err.text();
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    }
  }
}

TEST(GetAppIdentifierTest, LoadsTheManifestOnlyWhenNeeded) {
  testutil::TempDir dir;
  // Both flags: no manifest needed.
  auto both = GetAppIdentifier(dir.path(), nullptr, "acme", "app");
  EXPECT_FALSE(both.error);
  EXPECT_EQ(both.identifier, (AppIdentifier{"acme", "app"}));

  // One flag is not enough: the organisation has to come from a manifest, and the folder is still
  // empty at this point.
  auto missing = GetAppIdentifier(dir.path(), nullptr, "", "app");
  EXPECT_TRUE(missing.error.same_as(ErrAppNotInitialized));

  // The deploy table names no app, so the organisation comes from the table and the app slug from
  // the name: "Hello World" becomes "hello-world".
  testutil::WriteFile(dir / "quorvel.toml",
                      "name = \"Hello World\"\n[deploy]\norganization = \"acme\"\n");
  auto loaded = GetAppIdentifier(dir.path(), nullptr, "", "");
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.identifier, (AppIdentifier{"acme", "hello-world"}));

  // A manifest that cannot be parsed is reported with the same error as an absent one.
  testutil::WriteFile(dir / "quorvel.toml", "name = ");
  EXPECT_TRUE(
      GetAppIdentifier(dir.path(), nullptr, "acme", "").error.same_as(ErrAppNotInitialized));
}

std::string Printed(const base::Error& err, std::string_view app_dir, const AppIdentifier& id) {
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  PrintGetAppIdentiferError(err, app_dir, id);
  // The output must stop pointing at the captured file before that file is destroyed on return.
  output::SetOutput(nullptr);
  return out.Text();
}

TEST(PrintGetAppIdentiferErrorTest, PrintsTheMessageOfEachError) {
  AppIdentifier id{"Acme", "My App"};
  // The wrapped error shows that the message is chosen by the error found inside, not only by an
  // exact match.
  auto wrapped = base::Error::WrapPrefix("resolving", ErrInvalidAppSlug);
  EXPECT_NE(
      Printed(ErrAppNotInitialized, ".", id).find("The current directory is not a quorvel app"),
      std::string::npos);
  EXPECT_NE(Printed(wrapped, ".", id).find("Invalid app \"My App\"."), std::string::npos);
  EXPECT_NE(Printed(ErrInvalidOrganizationSlug, ".", id).find("Invalid organization \"Acme\"."),
            std::string::npos);
  EXPECT_NE(Printed(ErrMissingAppSlug, ".", id).find("Missing app slug."), std::string::npos);
  EXPECT_NE(Printed(ErrMissingOrganizationSlug, ".", id).find("Missing organization identifier."),
            std::string::npos);
  EXPECT_EQ(Printed(base::Error::New("other"), ".", id), "");
}

}  // namespace
}  // namespace quorvel::appident
