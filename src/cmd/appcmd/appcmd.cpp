/*
 * Carries an app command from its definition to its service. Define ties the options to an
 * AppOptions, ResolveApp turns the values into an identifier or a printed failure, and the factory
 * makes the service when it is called.
 */
#include "cmd/appcmd/appcmd.h"

#include <cstdio>

#include "cmd/args/args.h"
#include "internal/dir/dir.h"
#include "internal/gql/gql.h"

namespace quorvel::cmd::appcmd {

void Define(cli::Command& cmd, const CommandTexts& texts, AppOptions& options) {
  cmd.use = texts.use;
  cmd.short_help = texts.short_help;
  cmd.group_id = "app-cmds";
  cmd.long_help = texts.long_help;
  cmd.example = texts.example;
  // The check keeps a reference to app_dir, so options must live as long as cmd.
  cmd.args = args::OptionalAppDir(options.app_dir);
  cmd.Flags().StringVar(&options.org_slug, "organization", 'o', "", texts.org_help);
  cmd.Flags().StringVar(&options.app_slug, "app", 'a', "", texts.app_help);
}

base::Expected<appident::AppIdentifier> ResolveApp(std::string_view app_dir,
                                                   std::string_view org_slug,
                                                   std::string_view app_slug,
                                                   const ResolveOptions& options) {
  auto ident = appident::GetAppIdentifier(app_dir, options.manifest, org_slug, app_slug);
  if (!ident.error) return ident.identifier;
  // Ends the progress line first; otherwise the message would start on the unfinished line.
  if (options.task) options.task->Error();
  // Both conditions are needed: an invalid slug, for one, is still printed as itself when the
  // option is set.
  if (options.uninitialized_as_missing_slug &&
      base::Is(ident.error, appident::ErrAppNotInitialized)) {
    output::PrintErrorMissingAppSlug();
  } else {
    appident::PrintGetAppIdentiferError(ident.error, app_dir, ident.identifier);
  }
  return base::Fail(ident.error);
}

void NoticeIfLegacyApp(std::string_view app_dir, NoticeFunc notice, std::string_view old_cmd,
                       std::string_view new_cmd) {
  // The lookup's own error does not matter here.
  if (!dir::AppIDExists(app_dir).exists) return;
  notice(old_cmd, new_cmd);
  // Written to standard error directly, whatever stream notice uses.
  std::fputs("\n", stderr);
}

Factory<app::Service> AppServiceFactory(bool with_subscriptions) {
  // A new GraphQL HTTP client each run and, for the commands that follow a
  // stream, a new subscription client.
  return [with_subscriptions]() -> std::shared_ptr<app::Service> {
    // Stays null without subscriptions and is passed on as null.
    std::unique_ptr<gqlclient::SubscriptionClient> subscription;
    if (with_subscriptions) subscription = gql::NewSubscriptionClient();
    return app::New(gql::NewClient(), std::move(subscription));
  };
}

}  // namespace quorvel::cmd::appcmd
