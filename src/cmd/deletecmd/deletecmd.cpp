#include "cmd/deletecmd/deletecmd.h"

#include "cmd/appcmd/appcmd.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"

namespace quorvel::cmd::deletecmd {
appcmd::AppOptions& DeleteCmdOptions() {
  static appcmd::AppOptions o{.app_dir = "."};
  return o;
}

namespace {

// The app service of a run behind the delete's interface.
class ServiceAdapter final : public appcmd::ServiceAdapter<AppService> {
 public:
  using appcmd::ServiceAdapter<AppService>::ServiceAdapter;
  base::Expected<void> Delete(const app::DeleteAppInput& input) override {
    return service().Delete(input);
  }
};

}  // namespace

base::Expected<void> Delete(AppService& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug) {
  BASE_ASSIGN_OR_RETURN(auto id, appcmd::ResolveApp(app_dir, org_slug, app_slug));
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
  appcmd::Define(
      cmd,
      {.use = "delete [app directory]",
       .short_help = "Delete an app from an organization",
       .long_help = "Deletes the specified app from the organization.\n\n"
                    "If <app> and <organization> flags are set, they define the app to delete. If\n"
                    "they are not the default deployment section in the manifest is used if it is\n"
                    "defined.\n\n"
                    "If [app directory] is specified, that directory will be used to read the\n"
                    "app manifest for the default deployment information.\n\n"
                    "If no [app directory] is specified, the current working directory is used.",
       .example =
           "To delete an app use the following form:\n\n"
           "quorvel delete --organization \"organization-slug-a2ecf59b\" --app \"my-app\"\n\n"
           "Otherwise, assuming an app has been initialized in the directory\n"
           "\"my_project/my_app\" and has a default deployment defined in its manifest:\n\n"
           "quorvel delete my_project/my_app\n",
       .org_help = "The organization slug identifier of the app to delete.",
       .app_help = "The app slug identifier of the app to delete."},
      DeleteCmdOptions());
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    const appcmd::AppOptions& o = DeleteCmdOptions();
    appcmd::NoticeIfLegacyApp(o.app_dir, output::NotifyCmdChanged, "quorvel delete",
                              "quorvel legacy delete");
    ServiceAdapter platform(appcmd::NewAppService(false));
    return errorhandling::ErrorAlreadyPrinted(Delete(platform, o.app_dir, o.org_slug, o.app_slug));
  };
  return cmd;
}

}  // namespace quorvel::cmd::deletecmd
