// The tools of the platform's older API: create, read, list, publish,
// unpublish and delete, each one request on the shared query-text client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "gqlclient/client.h"
#include "internal/manifest/manifest.h"

namespace quorvel::gql::app {

// One tool. Reply keys fill the fields whose names they equal without regard
// to case; a missing or null key leaves a field empty.
struct App {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string PublicURL;  // non-empty: the tool is public
  std::string SharedURL;  // reachable by anyone with the link
  std::optional<base::Time> CreatedAt;
};

// The reply of toolDelete: "ToolDeleteSuccess" or "ToolDeleteFailure" with
// the platform's text.
struct DeleteResult {
  std::string Typename;
  std::string Result;
};

// Reads a tool object of a reply.
base::Expected<App> DecodeApp(const gqlclient::Json& object);

// Registers the app described by the manifest (sent as its JSON form).
base::Expected<App> Create(const manifest::Manifest& manifest,
                           const gqlclient::QueryClient& client);
base::Expected<App> Query(std::string_view id, const gqlclient::QueryClient& client);
// The user's tools in reply order.
base::Expected<std::vector<App>> QueryList(const gqlclient::QueryClient& client);
// The tool after publishing or unpublishing it.
base::Expected<App> Publish(std::string_view id, const gqlclient::QueryClient& client);
base::Expected<App> Unpublish(std::string_view id, const gqlclient::QueryClient& client);
// Any reply type other than the two results fails with
// "unexpected response from toolDelete mutation".
base::Expected<DeleteResult> Delete(std::string_view id, const gqlclient::QueryClient& client);

}  // namespace quorvel::gql::app
