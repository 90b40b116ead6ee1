#include "internal/appident/appident.h"

#include "base/utf8.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/output/output.h"

namespace quorvel::appident {

const base::Error ErrAppNotInitialized = base::Error::New("app not initialized");
const base::Error ErrMissingOrganizationSlug = base::Error::New("missing organization slug");
const base::Error ErrInvalidOrganizationSlug = base::Error::New("invalid organization slug");
const base::Error ErrMissingAppSlug = base::Error::New("missing app slug");
const base::Error ErrInvalidAppSlug = base::Error::New("invalid app slug");

namespace {

// The white space of the slug rules: blank, tab, line feed, form feed and
// carriage return (not the vertical tab, nor any non-ASCII space).
bool IsSlugSpace(uint32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsSlugChar(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The lower case of a character, where it matters for the slug: only
// characters whose lower case is ASCII can survive the filter, which are
// A-Z, the Kelvin sign and the capital I with dot above.
uint32_t LowerForSlug(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c == 0x212A) return 'k';
  if (c == 0x0130) return 'i';
  return c;
}

}  // namespace

std::string manifestAppNameToAppSlug(std::string_view name) {
  std::string slug;
  bool in_space = false;
  while (!name.empty()) {
    uint32_t c = 0;
    size_t len = base::DecodeRune(name, &c);
    if (len == 0) {
      // An invalid byte is dropped, as any other character outside the set.
      name.remove_prefix(1);
      continue;
    }
    name.remove_prefix(len);
    c = LowerForSlug(c);
    if (IsSlugSpace(c)) {
      if (!in_space) slug += '-';
      in_space = true;
    } else if (IsSlugChar(c)) {
      slug += static_cast<char>(c);
      in_space = false;
    }
    // Dropped characters leave a run of white space unbroken, as when they
    // are removed before the runs are replaced.
  }
  return slug;
}

bool IsValidSlug(std::string_view slug) {
  if (slug.empty()) return false;
  for (char c : slug) {
    if (!IsSlugChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string GetOrgSlug(const manifest::Manifest* manifest, std::string_view org_slug) {
  if (!org_slug.empty()) return std::string(org_slug);
  if (manifest && manifest->Deployment) return manifest->Deployment->OrganizationSlug;
  return "";
}

std::string GetAppSlug(const manifest::Manifest* manifest, std::string_view app_slug) {
  if (!app_slug.empty()) return std::string(app_slug);
  if (!manifest) return "";
  if (manifest->Deployment && !manifest->Deployment->AppSlug.empty()) {
    return manifest->Deployment->AppSlug;
  }
  return manifestAppNameToAppSlug(manifest->App.Name);
}

AppIdentifierResult GetAppIdentifier(std::string_view app_dir, const manifest::Manifest* manifest,
                                     std::string_view org_slug, std::string_view app_slug) {
  AppIdentifier id;
  if (!org_slug.empty() && !app_slug.empty()) {
    id = {std::string(org_slug), std::string(app_slug)};
  } else {
    manifest::Manifest loaded;
    if (!manifest) {
      auto m = manifest::Load(fsutil::JoinPath(app_dir, manifest::kManifestFileName));
      if (!m) return {{}, ErrAppNotInitialized};
      loaded = std::move(*m);
      manifest = &loaded;
    }
    id = {GetOrgSlug(manifest, org_slug), GetAppSlug(manifest, app_slug)};
  }
  if (id.OrganizationSlug.empty()) return {{}, ErrMissingOrganizationSlug};
  if (!IsValidSlug(id.OrganizationSlug)) return {id, ErrInvalidOrganizationSlug};
  if (id.AppSlug.empty()) return {{}, ErrMissingAppSlug};
  if (!IsValidSlug(id.AppSlug)) return {id, ErrInvalidAppSlug};
  return {id, base::Error()};
}

void PrintGetAppIdentiferError(const base::Error& err, std::string_view app_dir,
                               const AppIdentifier& app_identifier) {
  if (base::Is(err, ErrAppNotInitialized)) {
    output::PrintErrorAppNotInitialized(app_dir);
  } else if (base::Is(err, ErrInvalidAppSlug)) {
    output::PrintErrorInvalidAppSlug(app_identifier.AppSlug);
  } else if (base::Is(err, ErrInvalidOrganizationSlug)) {
    output::PrintErrorInvalidOrganizationSlug(app_identifier.OrganizationSlug);
  } else if (base::Is(err, ErrMissingAppSlug)) {
    output::PrintErrorMissingAppSlug();
  } else if (base::Is(err, ErrMissingOrganizationSlug)) {
    output::PrintErrorMissingOrganizationSlug();
  }
}

}  // namespace quorvel::appident
