#include "cmd/root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/output/output.h"
#include "internal/auth/auth.h"
#include "internal/auth/authtest/authtest.h"
#include "internal/keyring/keyring.h"

namespace quorvel::cmd {
namespace {

TEST(Root, WrappedAlreadyPrintedEndsWithStatusOneAndNothingMore) {
  static cli::Command failing;
  failing.use = "failing-test-command";
  failing.hidden = true;
  failing.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    return base::Fail(base::Error::WrapPrefix("context", errorhandling::ErrAlreadyPrinted));
  };
  RootCmd().AddCommand(failing);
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
  fclose(out);
  fclose(err);
  EXPECT_EQ(std::string(out_buf, out_len), "");
  EXPECT_EQ(std::string(err_buf, err_len), "Quorvel CLI version 0.19.2\n");
  free(out_buf);
  free(err_buf);
}

TEST(Root, TheTenCommandPathsThatNeedALogin) {
  for (const char* p :
       {"quorvel legacy list", "quorvel legacy push", "quorvel legacy log",
        "quorvel organization create", "quorvel organization list", "quorvel deploy",
        "quorvel delete", "quorvel download", "quorvel logs", "quorvel token create"}) {
    EXPECT_TRUE(commandRequiresAuthentication(p)) << p;
  }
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
    unsetenv("QUORVEL_ACCESS_TOKEN");
    output::SetRandomSource([] { return 0.5; });
    out_ = open_memstream(&buf_, &len_);
    output::SetOutput(out_);
    root_.use = "quorvel";
    root_.persistent_pre_run = RootCmd().persistent_pre_run;
    for (auto* c : {&deploy_, &init_}) {
      c->run = [this](cli::Command& self, const cli::Args&) -> base::Expected<void> {
        ran_ = self.Name();
        return {};
      };
      root_.AddCommand(*c);
    }
    deploy_.use = "deploy";
    init_.use = "init";
  }
  void TearDown() override {
    output::SetOutput(nullptr);
    std::fclose(out_);
    std::free(buf_);
  }
  std::string printed() {
    std::fflush(out_);
    return std::string(buf_, len_);
  }
  static void StoreUser(const std::string& access) {
    const std::string& tenant = auth::QuorvelTenantAuthenticator().tenant();
    ASSERT_TRUE(keyring::StoreAccessToken(tenant, access));
    ASSERT_TRUE(keyring::StoreRefreshToken(tenant, "rt"));
  }
  static std::string Token(int64_t expires_in) {
    return auth::authtest::TokenExpiringIn(auth::QuorvelTenantAuthenticator().tenant(), expires_in);
  }

  cli::Command root_, deploy_, init_;
  std::string ran_;
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* out_ = nullptr;
};

TEST_F(PreRunTest, NoUserIsNotAuthorized) {
  auto r = root_.Execute({"deploy"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same_as(ErrNotAuthorized));
  EXPECT_EQ(r.error().text(), "not authorized");
  EXPECT_EQ(printed(),
            "The command \x1b[1;36mquorvel deploy\x1b[0m can only be used when logged in. ✋\n"
            "Use \x1b[1;36mquorvel login\x1b[0m to enable this command. 🌠\n");
  EXPECT_EQ(ran_, "");

  // An access token without its refresh token is no user either.
  ASSERT_TRUE(keyring::StoreAccessToken(auth::QuorvelTenantAuthenticator().tenant(), Token(600)));
  EXPECT_TRUE(root_.Execute({"deploy"}).error().same_as(ErrNotAuthorized));
}

TEST_F(PreRunTest, CommandsOutsideTheListAndTheEnvironmentTokenSkipTheCheck) {
  ASSERT_TRUE(root_.Execute({"init"}));
  EXPECT_EQ(ran_, "init");
  setenv("QUORVEL_ACCESS_TOKEN", "anything", 1);
  ASSERT_TRUE(root_.Execute({"deploy"}));
  EXPECT_EQ(ran_, "deploy");
  setenv("QUORVEL_ACCESS_TOKEN", "", 1);  // empty counts as unset
  EXPECT_FALSE(root_.Execute({"deploy"}));
  EXPECT_EQ(printed().find("quorvel init"), std::string::npos);
}

TEST_F(PreRunTest, StoredTokens) {
  StoreUser(Token(600));
  ASSERT_TRUE(root_.Execute({"deploy"}));
  EXPECT_EQ(ran_, "deploy");
  EXPECT_EQ(printed(), "");

  ran_.clear();
  StoreUser("not-a-token");
  auto r = root_.Execute({"deploy"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same_as(auth::ErrInvalidToken));
  EXPECT_EQ(ran_, "");
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace quorvel::cmd
