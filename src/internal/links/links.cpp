/*
 * Builds page addresses by appending to kSiteURL. The app address extends the organisation
 * address, and slugs are inserted as given, without escaping.
 */
#include "internal/links/links.h"

namespace quorvel::links {

std::string GetOrganizationURL(std::string_view organization_slug) {
  std::string url = kSiteURL;
  url += "/app/organization/";
  url.append(organization_slug);
  return url;
}

std::string GetAppURL(std::string_view organization_slug, std::string_view app_slug) {
  std::string url = GetOrganizationURL(organization_slug);
  url += "/private/";
  url.append(app_slug);
  return url;
}

}  // namespace quorvel::links
