#pragma once

#include <string>
#include <string_view>

namespace quorvel::links {

// The platform's web site (scheme and host, no trailing slash), the base of
// every link the tool prints.
inline constexpr char kSiteURL[] = "https://quorvel.com";

// The page of an organisation on the web site.
std::string GetOrganizationURL(std::string_view organization_slug);
// The page of a deployed app of an organisation.
std::string GetAppURL(std::string_view organization_slug, std::string_view app_slug);

}  // namespace quorvel::links
