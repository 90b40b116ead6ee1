#pragma once

namespace quorvel::links {

// The platform's web site (scheme and host, no trailing slash), the base of
// every link the tool prints.
inline constexpr char kSiteURL[] = "https://quorvel.com";

}  // namespace quorvel::links
