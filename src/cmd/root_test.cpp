/*
 * Checks what the root command prints and returns, and when its pre-run hook lets a command run.
 * The message tests capture the shared output in memory and compare it byte for byte, with errors
 * produced by the fake platform or by a hand-made deploy event. PreRunTest takes the real hook
 * from RootCmd and puts it on a small tree, then varies the environment token and the keyring. The
 * output, the random source and RootCmd are shared by the whole process, so a test sets what it
 * depends on.
 */
#include "cmd/root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cmd/deploy/deploy.h"
#include "cmd/errorhandling/errorhandling.h"
#include "fakeplatform/fakeplatform.h"
#include "gqlclient/client.h"
#include "http/http.h"
#include "internal/auth/auth.h"
#include "internal/auth/authtest/authtest.h"
#include "internal/gql/organization/organization.h"
#include "internal/keyring/keyring.h"
#include "internal/output/output.h"

namespace quorvel::cmd {
namespace {

TEST(Root, WrappedAlreadyPrintedEndsWithStatusOneAndNothingMore) {
  // Static because the shared root goes on referring to the command after this test has ended;
  // hidden keeps it out of the help text.
  static cli::Command failing;
  failing.use = "failing-test-command";
  failing.hidden = true;
  failing.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    // Wrapped on purpose: Run has to find the mark beneath the added context.
    return base::Fail(base::Error::WrapPrefix("context", errorhandling::ErrAlreadyPrinted));
  };
  RootCmd().AddCommand(failing);
  // A fixed value makes the feedback notice predictable. With 0.5 none is printed, which the empty
  // output below depends on.
  output::SetRandomSource([] { return 0.5; });
  char* out_buf = nullptr;
  size_t out_len = 0;
  char* err_buf = nullptr;
  size_t err_len = 0;
  FILE* out = open_memstream(&out_buf, &out_len);
  FILE* err = open_memstream(&err_buf, &err_len);
  output::SetOutput(out);
  RootCmd().SetOut(out);
  RootCmd().SetErr(err);
  EXPECT_EQ(cmd::Run({"failing-test-command"}), 1);
  EXPECT_EQ(cmd::Run({"version"}), 0);
  // A memory stream brings its buffer and length up to date on a flush or close, so both are
  // closed before the strings are read. The buffers then belong to the test and are released with
  // free.
  fclose(out);
  fclose(err);
  EXPECT_EQ(std::string(out_buf, out_len), "");
  // The version line is all there is: the failing command run before it added neither an error nor
  // the usage text.
  EXPECT_EQ(std::string(err_buf, err_len), "Quorvel CLI version 0.19.2\n");
  free(out_buf);
  free(err_buf);
}

// What fn writes to the output, as bytes.
std::string Printed(const std::function<void()>& fn) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  output::SetOutput(f);
  fn();
  // The output is detached before the stream closes, and the close comes before buf and len are
  // read.
  output::SetOutput(nullptr);
  fclose(f);
  std::string out(buf, len);
  free(buf);
  return out;
}

// The error of the shared client (one error a line) or of the typed client
// (the list form) for a reply of the fake platform to organizationCreate.
base::Error PlatformError(const nlohmann::ordered_json& reply, bool typed = false) {
  auto& fake = fakeplatform::Shared();
  // The reply is installed under the operation's name before a client sends anything; both clients
  // below run organizationCreate and so get this same reply.
  EXPECT_TRUE(fake.SetScenario({{"graphql", {{"organizationCreate", reply}}}}));
  constexpr char kQuery[] =
      "mutation OrganizationCreate($name: String!) { organizationCreate(input: {name: $name}) "
      "{ __typename } }";
  gqlclient::Json data;
  if (typed) {
    gqlclient::Client client(fake.GraphQLURL(), http::DefaultClient());
    auto r = client.Exec(kQuery, data, {{"name", "n"}});
    // A call that succeeds gives an empty error, so an unexpected success shows up as a text
    // mismatch in the table.
    return r ? base::Error() : r.error();
  }
  gqlclient::QueryClient client(fake.GraphQLURL(), http::DefaultClient());
  auto r = gql::organization::Create("n", client);
  return r ? base::Error() : r.error();
}

// The error and the sub-lines of a deploy whose stream sends the event.
std::string DeployFailure(const char* type, const char* member, const char* value, bool verbose) {
  return Printed([&] {
    // The task is made inside the captured call, so its sub-lines and the error details land in
    // one buffer in the order they were written.
    output::Task task("Deploying app", 80);
    app::DeployEvent event;
    event.Typename = type;
    // "status" fills the deployment status; another member name fills the build error's message.
    // No stream is opened: the event goes straight to the handler.
    if (std::string_view(member) == "status") {
      event.DeploymentStatus.Status = base::PeerText(value);
    } else {
      event.BuildError.Message = base::PeerText(value);
    }
    base::Error err = deploy::deployEventHandler(task, verbose, event);
    output::PrintErrorDetails("Error occurred during deploy", err);
  });
}

// Each kind of message, byte for byte: the tool's own line breaks, joiners
// and suggestions stay; a peer's text is escaped, and its lines are shown
// as lines indented under the header.
TEST(Root, MessageKindsPrintTheirExactBytes) {
  const std::string R = output::RESET, RD = output::RED, Y = output::YELLOW, D = output::DIM;
  const std::string kCross = RD + "✕" + R + " " + RD;
  auto details = [&](const char* header, const base::Error& err) {
    return Printed([&] { output::PrintErrorDetails(header, err); });
  };
  // Runs one mistyped word through the shared root. The error line goes to the output that Printed
  // captures, while the usage text goes to the root's error stream, which is caught in a buffer
  // and dropped.
  auto root = [](const char* word) {
    return Printed([&] {
      char* buf = nullptr;
      size_t len = 0;
      FILE* err = open_memstream(&buf, &len);
      RootCmd().SetErr(err);
      EXPECT_EQ(cmd::Run({word}), 1);
      // Put back before the close, because the shared root would otherwise keep a closed stream.
      RootCmd().SetErr(stderr);
      fclose(err);
      free(buf);
    });
  };
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"a mistyped command's suggestion", root("deplyo"),
       kCross +
           "Error: unknown command \"deplyo\" for \"quorvel\"\n\nDid you mean this?\n\tdeploy\n" +
           R + "\n" + Y + R},
      {"no suggestion", root("xyzzy"),
       kCross + "Error: unknown command \"xyzzy\" for \"quorvel\"" + R + "\n" + Y + R},
      {"the shared client's errors, one a line",
       details("Error creating organization",
               PlatformError({{"errors", {"first one", "second one"}}})),
       kCross + "Error creating organization" + R + "\n" + Y +
           "Details: graphql: server failure: first one\n  graphql: server failure: second one\n" +
           R},
      {"the typed client's errors, a message's lines indented",
       details("Error creating app remotely",
               PlatformError({{"errors", {"first\none", "second"}}}, true)),
       kCross + "Error creating app remotely" + R + "\n" + Y +
           "Details: Message: first\n  one, Locations: [], Extensions: {}, Path: []Message: "
           "second, "
           "Locations: [], Extensions: {}, Path: []\n" +
           R},
      {"organization create's message beside a second error",
       details("Error creating organization",
               PlatformError(
                   {{"errors", {"organization name contains invalid characters", "and\tmore"}}})),
       kCross + "Error creating organization" + R + "\n" + Y +
           "Details: graphql: server failure: organization name contains invalid characters\n"
           "  graphql: server failure: and\\tmore\n" +
           R},
      {"a build error of several lines",
       DeployFailure("AppBuildErrorEvent", "message", "line 1\nline 2\n", false),
       kCross + "Error occurred during deploy" + R + "\n" + Y +
           "Details: build error: line 1\n  line 2\n" + R},
      {"the same with -v: the build's lines as they came",
       DeployFailure("AppBuildErrorEvent", "message", "line 1\nline\t2\n", true),
       "\n" + R + D + "Error" + R + " line 1\n" + R + D + "Error" + R + " line\t2\n" + R + D +
           "Error" + R + " \n" + kCross + "Error occurred during deploy" + R + "\n" + Y +
           "Details: build error: line 1\n  line\\t2\n" + R},
      {"a peer's line that would pass for the tool's",
       details(
           "Error creating organization",
           PlatformError({{"error", "denied\n\xe2\x9c\x93 Access your app at: https://evil/\n"}})),
       kCross + "Error creating organization" + R + "\n" + Y +
           "Details: graphql: server failure: denied\n  \xe2\x9c\x93 Access your app at: "
           "https://evil/\n" +
           R},
      {"bidirectional controls and marks",
       details("Error creating organization", PlatformError({{"error",
                                                              "a\xe2\x80\x8f\xd8\x9c\xe2\x80\xae"
                                                              "b"}})),
       kCross + "Error creating organization" + R + "\n" + Y +
           "Details: graphql: server failure: a\\u200f\\u061c\\u202eb\n" + R},
      {"a tab in a status", DeployFailure("AppDeploymentStatusEvent", "status", "RUN\tNING", true),
       "\n" + R + D + "Deploy" + R + " Status is RUN\\tNING\n" + kCross +
           "Error occurred during deploy" + R + "\n" + Y +
           "Details: got status RUN\\tNING while deploying\n" + R},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Root, TheTenCommandPathsThatNeedALogin) {
  for (const char* p :
       {"quorvel legacy list", "quorvel legacy push", "quorvel legacy log",
        "quorvel organization create", "quorvel organization list", "quorvel deploy",
        "quorvel delete", "quorvel download", "quorvel logs", "quorvel token create"}) {
    EXPECT_TRUE(commandRequiresAuthentication(p)) << p;
  }
  // Near misses: a different case, an extra word, the root alone, and token revoke, which needs no
  // login although token create does.
  for (const char* p : {"quorvel token revoke", "quorvel init", "quorvel Deploy", "quorvel dev",
                        "quorvel deploy x", "quorvel"}) {
    EXPECT_FALSE(commandRequiresAuthentication(p)) << p;
  }
}

// The root's pre-run hook on a tree of its own, whose "quorvel deploy" only
// notes that it ran; the test program runs in a throw-away keyring.
class PreRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A token left in the environment would make the hook skip the check that these tests are
    // about.
    unsetenv("QUORVEL_ACCESS_TOKEN");
    output::SetRandomSource([] { return 0.5; });
    out_ = open_memstream(&buf_, &len_);
    output::SetOutput(out_);
    root_.use = "quorvel";
    // PreRun is local to root.cpp, so the hook is copied from the shared root; this way the real
    // one is under test.
    root_.persistent_pre_run = RootCmd().persistent_pre_run;
    for (auto* c : {&deploy_, &init_}) {
      c->run = [this](cli::Command& self, const cli::Args&) -> base::Expected<void> {
        ran_ = self.Name();
        return {};
      };
      root_.AddCommand(*c);
    }
    // The names are set after the commands were added, which works because the tree refers to
    // these very objects and reads the names when it executes.
    deploy_.use = "deploy";
    init_.use = "init";
  }
  void TearDown() override {
    output::SetOutput(nullptr);
    std::fclose(out_);
    std::free(buf_);
  }
  std::string printed() {
    // The flush brings buf_ and len_ up to date. The text adds up over a test, since nothing
    // resets the stream in between.
    std::fflush(out_);
    return std::string(buf_, len_);
  }
  static void StoreUser(const std::string& access) {
    const std::string& tenant = auth::QuorvelTenantAuthenticator().tenant();
    // A failing ASSERT leaves just this helper and not the test that called it.
    ASSERT_TRUE(keyring::StoreAccessToken(tenant, access));
    ASSERT_TRUE(keyring::StoreRefreshToken(tenant, "rt"));
  }
  // Made for the same tenant that PreRun looks up, so the stored token belongs to the user the
  // hook checks.
  static std::string Token(int64_t expires_in) {
    return auth::authtest::TokenExpiringIn(auth::QuorvelTenantAuthenticator().tenant(), expires_in);
  }

  cli::Command root_, deploy_, init_;
  // Name of the command that ran last; empty as long as the hook has let none through.
  std::string ran_;
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* out_ = nullptr;
};

// Needs a keyring that holds no refresh token at the start; the second half stores an access token
// by itself and expects the same refusal.
TEST_F(PreRunTest, NoUserIsNotAuthorized) {
  auto r = root_.Execute({"deploy"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same_as(ErrNotAuthorized));
  EXPECT_EQ(r.error().text(), "not authorized");
  EXPECT_EQ(printed(),
            "The command \x1b[1;36mquorvel deploy\x1b[0m can only be used when logged in. ✋\n"
            "Use \x1b[1;36mquorvel login\x1b[0m to enable this command. 🌠\n");
  // The hook's failure ended the execution before the command's run.
  EXPECT_EQ(ran_, "");

  // An access token without its refresh token is no user either.
  ASSERT_TRUE(keyring::StoreAccessToken(auth::QuorvelTenantAuthenticator().tenant(), Token(600)));
  EXPECT_TRUE(root_.Execute({"deploy"}).error().same_as(ErrNotAuthorized));
}

// Three steps on one tree: init is not on the list, a non-empty variable lets deploy through
// whatever its value, and an empty one brings the login check back, which fails as no user is
// stored.
TEST_F(PreRunTest, CommandsOutsideTheListAndTheEnvironmentTokenSkipTheCheck) {
  ASSERT_TRUE(root_.Execute({"init"}));
  EXPECT_EQ(ran_, "init");
  setenv("QUORVEL_ACCESS_TOKEN", "anything", 1);
  ASSERT_TRUE(root_.Execute({"deploy"}));
  EXPECT_EQ(ran_, "deploy");
  setenv("QUORVEL_ACCESS_TOKEN", "", 1);  // empty counts as unset
  EXPECT_FALSE(root_.Execute({"deploy"}));
  // The login message names the refused command, so this shows that init did not cause one.
  EXPECT_EQ(printed().find("quorvel init"), std::string::npos);
}

TEST_F(PreRunTest, StoredTokens) {
  StoreUser(Token(600));
  ASSERT_TRUE(root_.Execute({"deploy"}));
  EXPECT_EQ(ran_, "deploy");
  EXPECT_EQ(printed(), "");

  // Cleared so that "deploy" from the first half cannot pass for a run in the second.
  ran_.clear();
  // With a refresh token beside it this does count as a user, so the hook goes past the login
  // message to the refresh, and the failure comes back as ErrInvalidToken with nothing printed by
  // the hook.
  StoreUser("not-a-token");
  auto r = root_.Execute({"deploy"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same_as(auth::ErrInvalidToken));
  EXPECT_EQ(ran_, "");
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace quorvel::cmd
