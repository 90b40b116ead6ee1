/*
 * Builds the delete command and carries it out. The command's run passes through a run overload to
 * runOn, which gives the legacy notice, makes the service and calls Delete; that resolves the app,
 * sends the request and prints the outcome. The templates hold the logic once, and the overloads
 * bind it to app::Service and to AppService.
 */
#include "cmd/deletecmd/deletecmd.h"

#include "cmd/appcmd/appcmd.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"

namespace quorvel::cmd::deletecmd {

// Service needs only a Delete that accepts the two slugs in braces.
template <class Service>
base::Expected<void> DeleteOn(Service& service, const std::string& app_dir,
                              const std::string& org_slug, const std::string& app_slug) {
  // ResolveApp has printed its own failure, so the early return adds no message and sends no
  // request.
  BASE_ASSIGN_OR_RETURN(auto id, appcmd::ResolveApp(app_dir, org_slug, app_slug));
  if (auto deleted = service.Delete({id.OrganizationSlug, id.AppSlug}); !deleted) {
    app::PrintAppError(deleted.error(), id.OrganizationSlug, id.AppSlug);
    // The original error is returned here; runOn is what replaces it.
    return deleted;
  }
  output::PrintlnOK("Deleted app %s/%s", id.OrganizationSlug, id.AppSlug);
  return {};
}

template <class Service>
base::Expected<void> runOn(const appcmd::Factory<Service>& services, const DeleteOptions& options) {
  const appcmd::AppOptions& o = options.app;
  appcmd::NoticeIfLegacyApp(o.app_dir, output::NotifyCmdChanged, "quorvel delete",
                            "quorvel legacy delete");
  // Made after the notice and held here until Delete has returned.
  std::shared_ptr<Service> service = services();
  // The reason is on the screen by now, so the error is exchanged for a marker that tells the
  // caller not to print it again.
  return errorhandling::ErrorAlreadyPrinted(Delete(*service, o.app_dir, o.org_slug, o.app_slug));
}

base::Expected<void> Delete(app::Service& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug) {
  return DeleteOn(service, app_dir, org_slug, app_slug);
}

base::Expected<void> Delete(AppService& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug) {
  return DeleteOn(service, app_dir, org_slug, app_slug);
}

base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const DeleteOptions& options) {
  return runOn(services, options);
}

base::Expected<void> run(const appcmd::Factory<AppService>& services,
                         const DeleteOptions& options) {
  return runOn(services, options);
}

std::unique_ptr<cli::Command> NewDeleteCmd(appcmd::Factory<app::Service> services,
                                           cli::OptionsRunFunc<DeleteOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  // Handed to the command because the argument check and the run lambda still refer to o after
  // this function has returned.
  DeleteOptions& o = cmd->Keep(DeleteOptions{});
  appcmd::Define(
      *cmd,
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
      o.app);
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    // The captured run hides the function of that name, hence the qualified call, which is made
    // when no replacement was given.
    return run ? run(o) : deletecmd::run(services, o);
  };
  return cmd;
}

}  // namespace quorvel::cmd::deletecmd
