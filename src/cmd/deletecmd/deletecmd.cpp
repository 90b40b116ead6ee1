#include "cmd/deletecmd/deletecmd.h"

#include <cstdio>

#include "cmd/args/args.h"
#include "cmd/errorhandling/errorhandling.h"
#include "cmd/output/output.h"
#include "internal/appident/appident.h"
#include "internal/dir/dir.h"
#include "internal/gql/gql.h"

namespace quorvel::cmd::deletecmd {
namespace {

struct Options {
  std::string app_dir = ".";
  std::string org_slug;
  std::string app_slug;
};

Options& options() {
  static Options o;
  return o;
}

// The app service of a run behind the delete's interface.
class ServiceAdapter final : public AppService {
 public:
  explicit ServiceAdapter(app::Service& service) : s_(service) {}
  base::Expected<void> Delete(const app::DeleteAppInput& input) override {
    return s_.Delete(input);
  }

 private:
  app::Service& s_;
};

}  // namespace

base::Expected<void> Delete(AppService& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug) {
  auto ident = appident::GetAppIdentifier(app_dir, nullptr, org_slug, app_slug);
  if (ident.error) {
    appident::PrintGetAppIdentiferError(ident.error, app_dir, ident.identifier);
    return base::Fail(ident.error);
  }
  const appident::AppIdentifier& id = ident.identifier;
  if (auto deleted = service.Delete({id.OrganizationSlug, id.AppSlug}); !deleted) {
    app::PrintAppError(deleted.error(), id.OrganizationSlug, id.AppSlug);
    return deleted;
  }
  output::PrintlnOK("Deleted app %s/%s", id.OrganizationSlug, id.AppSlug);
  return {};
}

cli::Command& DeleteCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  Options& o = options();
  cmd.use = "delete [app directory]";
  cmd.short_help = "Delete an app from an organization";
  cmd.group_id = "app-cmds";
  cmd.long_help =
      "Deletes the specified app from the organization.\n\n"
      "If <app> and <organization> flags are set, they define the app to delete. If\n"
      "they are not the default deployment section in the manifest is used if it is\n"
      "defined.\n\n"
      "If [app directory] is specified, that directory will be used to read the\n"
      "app manifest for the default deployment information.\n\n"
      "If no [app directory] is specified, the current working directory is used.";
  cmd.example =
      "To delete an app use the following form:\n\n"
      "quorvel delete --organization \"organization-slug-a2ecf59b\" --app \"my-app\"\n\n"
      "Otherwise, assuming an app has been initialized in the directory\n"
      "\"my_project/my_app\" and has a default deployment defined in its manifest:\n\n"
      "quorvel delete my_project/my_app\n";
  cmd.args = args::OptionalAppDir(o.app_dir);
  cmd.Flags().StringVar(&o.org_slug, "organization", 'o', "",
                        "The organization slug identifier of the app to delete.");
  cmd.Flags().StringVar(&o.app_slug, "app", 'a', "",
                        "The app slug identifier of the app to delete.");
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    const Options& o = options();
    if (dir::AppIDExists(o.app_dir).first) {
      output::NotifyCmdChanged("quorvel delete", "quorvel legacy delete");
      std::fputs("\n", stderr);
    }
    auto service = app::New(gql::NewClient(), nullptr);
    ServiceAdapter platform(*service);
    return errorhandling::ErrorAlreadyPrinted(Delete(platform, o.app_dir, o.org_slug, o.app_slug));
  };
  return cmd;
}

}  // namespace quorvel::cmd::deletecmd
