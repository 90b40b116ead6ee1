// The organisation and app slugs that name an app on the platform, taken
// from the command's flags or from the app's manifest.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/manifest/manifest.h"

namespace quorvel::appident {

extern const base::Error ErrAppNotInitialized;
extern const base::Error ErrMissingOrganizationSlug;
extern const base::Error ErrInvalidOrganizationSlug;
extern const base::Error ErrMissingAppSlug;
extern const base::Error ErrInvalidAppSlug;

struct AppIdentifier {
  std::string OrganizationSlug;
  std::string AppSlug;

  bool operator==(const AppIdentifier&) const = default;
};

// The identifier together with the error: an invalid slug is reported with
// both slugs filled in, for the message that names it.
struct AppIdentifierResult {
  AppIdentifier identifier;
  base::Error error;
};

// Resolves the slugs: the flag values when both are given; otherwise
// manifest (loaded from app_dir when null) supplies what the flags leave
// out. Both slugs must match ^[a-z0-9-]+$.
AppIdentifierResult GetAppIdentifier(std::string_view app_dir, const manifest::Manifest* manifest,
                                     std::string_view org_slug, std::string_view app_slug);

// The flag value, else the manifest's deploy organisation, else empty.
std::string GetOrgSlug(const manifest::Manifest* manifest, std::string_view org_slug);
// The flag value, else the manifest's deploy app slug when not empty, else
// the slug made from the manifest's app name.
std::string GetAppSlug(const manifest::Manifest* manifest, std::string_view app_slug);

// Lower-cases the name, drops every character but a-z, 0-9, "-" and white
// space, and turns each run of white space into one "-".
std::string manifestAppNameToAppSlug(std::string_view name);

bool IsValidSlug(std::string_view slug);

// Prints the message for an error of GetAppIdentifier; other errors print nothing.
void PrintGetAppIdentiferError(const base::Error& err, std::string_view app_dir,
                               const AppIdentifier& app_identifier);

}  // namespace quorvel::appident
