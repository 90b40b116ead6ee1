/*
 * Builds the command tree, guards it with a login check and turns a command's result into an exit
 * status. Execute loads the schema, then Run executes the arguments on the shared tree from
 * RootCmd. Before a command's own run, PreRun decides by the command's path whether a login is
 * needed and refreshes the stored token if so. Errors travel back to Run, which prints those that
 * are not marked as already printed.
 */
#include "cmd/root.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cmd/appcmd/appcmd.h"
#include "cmd/deletecmd/deletecmd.h"
#include "cmd/deploy/deploy.h"
#include "cmd/dev/dev.h"
#include "cmd/download/download.h"
#include "cmd/errorhandling/errorhandling.h"
#include "cmd/init/init.h"
#include "cmd/legacy/legacy.h"
#include "cmd/login/login.h"
#include "cmd/logout/logout.h"
#include "cmd/logs/logs.h"
#include "cmd/organization/organization.h"
#include "cmd/token/token.h"
#include "cmd/version/version.h"
#include "http/http.h"
#include "internal/auth/auth.h"
#include "internal/gql/gql.h"
#include "internal/graphql/schema.h"
#include "internal/logging/logging.h"
#include "internal/output/output.h"
#include "slog/slog.h"

namespace quorvel::cmd {

const base::Error ErrNotAuthorized = base::Error::New("not authorized");

namespace {

constexpr char kBanner[] = R"(
        °°°°°°°°
     °°°~~~~~~~~°°°
   °°~~~--------~~~°°
  °~~---        ---~~°
 °~~--            --~~°                                             _
°~~--              --~~°     __ _  _   _   ___   _ __ __   __  ___ | |
°~--                --~°    / _` || | | | / _ \ | '__|\ \ / / / _ \| |
°~--                --~°   | (_| || |_| || (_) || |    \ V / |  __/| |
°~~--              --~~°    \__, | \__,_| \___/ |_|     \_/   \___||_|
 °~~--            --~~°        |_|
  °~~---        ---~~°
   °°~~~--------~~~°°
     °°°~~~~~~~~°°°
        °°°°°°°°
)";

// Keeps an old top-level name working as a signpost: "quorvel push" prints that the command is now
// "quorvel legacy push" and succeeds without doing the work. The lambda copies the name because it
// outlives the parameter.
std::unique_ptr<cli::Command> dummyLegacyCmd(const std::string& name) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = name;
  cmd->hidden = true;
  cmd->run = [name](cli::Command&, const cli::Args&) -> base::Expected<void> {
    output::NotifyCmdMoved("quorvel " + name, "quorvel legacy " + name);
    return {};
  };
  return cmd;
}

// Passed to the commands as factories, so the service is looked up when a command runs and not
// while the tree is built.
auth::Authenticator& Authenticator() { return auth::QuorvelTenantAuthenticator(); }
const gqlclient::QueryClient& SharedClient() { return gql::GetClient(); }

bool IsCompletionCommand(const cli::Command& command) {
  std::string path = command.CommandPath();
  // The prefix also covers the subcommands of completion; __complete is matched whole.
  return path.starts_with("quorvel completion") || path == "quorvel __complete";
}

base::Expected<void> PreRun(cli::Command& command, const cli::Args&) {
  // The invitation would corrupt a completion script written to stdout.
  if (!IsCompletionCommand(command)) output::NotifyFeedbackMaybe();
  if (!commandRequiresAuthentication(command.CommandPath())) return {};
  // A token given in the environment is the caller's affair.
  const char* env_token = std::getenv("QUORVEL_ACCESS_TOKEN");
  // A variable that is set but empty counts as unset and goes on to the keyring check.
  if (env_token != nullptr && *env_token != '\0') return {};
  auth::TenantAuthenticator& authenticator = auth::QuorvelTenantAuthenticator();
  std::optional<auth::User> user = auth::getLoggedInUserFromKeyring(authenticator.tenant());
  auto status = auth::CheckAuthenticationStatus(user);
  // Just this status stops the command here. Other failures fall through to RefreshAccessToken,
  // whose result becomes the hook's. The dereference of user below relies on an empty optional
  // being reported as ErrUserNotLoggedIn.
  if (!status && status.error().same_as(auth::ErrUserNotLoggedIn)) {
    output::PrintErrorLoginForCommand(command);
    return base::Fail(ErrNotAuthorized);
  }
  return login::RefreshAccessToken(*user, http::DefaultClient(), authenticator);
}

}  // namespace

bool commandRequiresAuthentication(std::string_view command_path) {
  // Paths are compared whole and by case: "quorvel deploy x" and "quorvel Deploy" do not match.
  // Change the size together with the list: too small does not compile, and too large adds empty
  // entries that would match an empty path.
  static constexpr std::array<std::string_view, 10> kPaths = {"quorvel legacy list",
                                                              "quorvel legacy push",
                                                              "quorvel legacy log",
                                                              "quorvel organization create",
                                                              "quorvel organization list",
                                                              "quorvel deploy",
                                                              "quorvel delete",
                                                              "quorvel download",
                                                              "quorvel logs",
                                                              "quorvel token create"};
  for (auto p : kPaths) {
    if (p == command_path) return true;
  }
  return false;
}

std::unique_ptr<cli::Command> NewRootCmd() {
  auto root = std::make_unique<cli::Command>();
  root->use = "quorvel";
  root->long_help = kBanner;
  root->persistent_pre_run = PreRun;
  // The root keeps the level because both the flag and the initialise hook below refer to it after
  // this function has returned; a local variable would be gone by then.
  logging::Level& log_level = root->Keep(logging::Level{});
  root->PersistentFlags()
      .Var(&log_level, "log-level", 'l',
           "The log level, one of \"debug\", \"info\", \"warning\", or \"error\". Defaults to "
           "\"error\".")
      .value_completions = {"debug", "info", "warning", "error"};
  root->AddGroup("app-cmds", "Quorvel App Commands:");
  root->AddGroup("additional-cmds", "Additional Quorvel Commands:");
  // The order of the commands is fixed: init, login, logout, dev,
  // organization, legacy, delete, deploy, logs, download, token, version.
  root->AddCommand(init::NewInitCmd());
  root->AddCommand(login::NewLoginCmd(Authenticator));
  root->AddCommand(logout::NewLogoutCmd(Authenticator));
  root->AddCommand(dev::NewDevCmd());
  root->AddCommand(organization::NewOrganizationRootCmd(Authenticator, SharedClient));
  root->AddCommand(legacy::NewLegacyRootCmd(Authenticator, SharedClient));
  root->AddCommand(deletecmd::NewDeleteCmd(appcmd::AppServiceFactory(false)));
  root->AddCommand(deploy::NewDeployCmd(appcmd::AppServiceFactory(true)));
  root->AddCommand(logs::NewLogsCmd(appcmd::AppServiceFactory(true)));
  root->AddCommand(download::NewCmd(appcmd::AppServiceFactory(false)));
  root->AddCommand(token::NewCmd());
  root->AddCommand(version::NewCmd());
  for (const char* name : {"push", "publish", "unpublish", "list", "log"}) {
    root->AddCommand(dummyLegacyCmd(name));
  }
  // The level is read when the hook runs. Reading it here would give the default, since no flag
  // has been parsed yet.
  root->OnInitialize([&log_level] {
    slog::SetDefault(std::make_unique<slog::Logger>(stderr, log_level.ToLoggerLevel()));
  });
  return root;
}

cli::Command& RootCmd() {
  // Built once and then shared, so commands added or streams set through RootCmd stay in effect
  // for later calls.
  static const std::unique_ptr<cli::Command> root = NewRootCmd();
  return *root;
}

int Run(const cli::Args& args) {
  cli::Command& root = RootCmd();
  auto result = root.Execute(args);
  if (result) return 0;
  // base::Is also finds the mark inside a wrapped error, so a command may add context to
  // ErrAlreadyPrinted and still stay silent here.
  if (!base::Is(result.error(), errorhandling::ErrAlreadyPrinted)) {
    output::PrintError("Error: %s", "", result.error());
    std::fputs("\n", root.Err());
    std::string usage = root.UsageString();
    std::fwrite(usage.data(), 1, usage.size(), root.Err());
  }
  return 1;
}

void Execute(int argc, char** argv) {
  // The development API's schema is part of the program: a schema that does
  // not load is a fault of the build, so no command runs with it.
  if (auto loaded = graphql::Init(); !loaded) {
    std::fprintf(stderr, "fatal error: loading the development API schema: %s\n",
                 loaded.error().text().c_str());
    std::exit(1);
  }
  // Drops the program's name; argc must therefore be at least 1.
  cli::Args args(argv + 1, argv + argc);
  int status = Run(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Success returns to the caller instead of ending the process here.
  if (status != 0) std::exit(status);
}

}  // namespace quorvel::cmd
