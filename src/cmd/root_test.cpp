#include "cmd/root.h"

#include <gtest/gtest.h>

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/output/output.h"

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
  for (const char* p : {"quorvel legacy list", "quorvel legacy push", "quorvel legacy log",
                        "quorvel organization create", "quorvel organization list",
                        "quorvel deploy", "quorvel delete", "quorvel download", "quorvel logs",
                        "quorvel token create"}) {
    EXPECT_TRUE(commandRequiresAuthentication(p)) << p;
  }
  for (const char* p : {"quorvel token revoke", "quorvel init", "quorvel Deploy", "quorvel dev",
                        "quorvel deploy x", "quorvel"}) {
    EXPECT_FALSE(commandRequiresAuthentication(p)) << p;
  }
}

}  // namespace
}  // namespace quorvel::cmd
