// Moving the current folder's tool into or out of the public app gallery:
// what "legacy publish" and "legacy unpublish" share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gqlclient/client.h"
#include "internal/gql/app/app.h"

namespace quorvel::cmd::legacy::gallery {

// What one direction of the move does and says.
struct Move {
  bool to_public = true;  // the tool is public after the move
  std::function<void()> print_not_found;
  // The tool stands where the move would take it already.
  std::function<void(const gql::app::App& tool)> print_already_there;
  std::function<base::Expected<gql::app::App>(std::string_view id,
                                              const gqlclient::QueryClient& client)>
      operation;
  std::string failure_header;
  std::function<void(const gql::app::App& moved)> print_done;
};

// Reads the tool ID from ".", the tool, and runs the operation unless the tool
// is there already (no failure). Every failure is printed and returned.
base::Expected<void> MoveTool(const gqlclient::QueryClient& client, const Move& move);

}  // namespace quorvel::cmd::legacy::gallery
