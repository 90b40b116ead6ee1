/*
 * Asks the token service for a new personal access token and prints its secret. The flags fill a
 * CreateOptions kept by the command; its run passes them to runOn, which makes a service, calls
 * the Create overload for its type and turns a failure into the already-printed error. The work
 * itself is written once, in CreateOn, and the overloads only bind it to the real service or to
 * the TokenCreator interface.
 */
#include "cmd/token/create/create.h"

#include <cstdio>

#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"

namespace quorvel::cmd::token::create {

namespace service = ::quorvel::token;

const base::Error ErrMissingTokenName = base::Error::New("missing token name argument");

// Each failing path prints its message before it returns, which is what lets runOn replace the
// error with the already-printed one; a new path has to do the same.
template <class Creator>
base::Expected<void> CreateOn(Creator& creator, std::string_view name, std::string_view desc) {
  if (name.empty()) {
    output::PrintError("Missing token name argument.", "");
    return base::Fail(ErrMissingTokenName);
  }
  auto created = creator.Create({std::string(name), std::string(desc)});
  if (!created) {
    const base::Error& err = created.error();
    // base::Is also matches a wrapped value, so an error may carry its own text, which the two
    // name errors show after "Error: ".
    if (base::Is(err, service::ErrAccessDenied)) {
      output::PrintError("Access denied",
                         "Your login may have expired. Try to log out and log back in again.");
    } else if (base::Is(err, service::ErrPersonalAccessTokenAlreadyExists) ||
               base::Is(err, service::ErrPersonalAccessTokenNameInvalid)) {
      output::PrintError("Error: %s", "", err);
    } else {
      output::PrintUnknownError(err);
    }
    return base::Fail(err);
  }
  output::PrintlnOK("Created personal access token %q: %s", created->Name, created->Token);
  std::fputs("Make sure to copy your access token now. You won't be able to see it again!\n",
             stderr);
  std::fflush(stderr);
  return {};
}

template <class Creator>
base::Expected<void> runOn(const CreatorFactory<Creator>& services, const CreateOptions& options) {
  std::shared_ptr<Creator> creator = services();
  return errorhandling::ErrorAlreadyPrinted(Create(*creator, options.name, options.desc));
}

base::Expected<void> Create(::quorvel::token::Service& creator, std::string_view name,
                            std::string_view desc) {
  return CreateOn(creator, name, desc);
}

base::Expected<void> Create(TokenCreator& creator, std::string_view name, std::string_view desc) {
  return CreateOn(creator, name, desc);
}

base::Expected<void> run(const CreatorFactory<::quorvel::token::Service>& services,
                         const CreateOptions& options) {
  return runOn(services, options);
}

base::Expected<void> run(const CreatorFactory<TokenCreator>& services,
                         const CreateOptions& options) {
  return runOn(services, options);
}

std::unique_ptr<cli::Command> NewCmd(CreatorFactory<service::Service> services,
                                     cli::OptionsRunFunc<CreateOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "create";
  cmd->short_help = "Create a personal access token.";
  // The flags and the run lambda both refer to o after this function has returned, so it has to
  // live in the command and not on the stack.
  CreateOptions& o = cmd->Keep(CreateOptions{});
  cmd->Flags().StringVar(
      &o.name, "name", 'n', "",
      "The name of the personal access token. Must be unique, and no longer than 40 characters.");
  cmd->Flags().StringVar(&o.desc, "description", 'd', "",
                         "The description of the personal access token.");
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    // The captured run hides the function of the same name, hence the qualified create::run.
    return run ? run(o) : create::run(services, o);
  };
  return cmd;
}

}  // namespace quorvel::cmd::token::create
