/*
 * Carries a tool across in steps, reading its ID, querying it, checking its state and running the
 * operation, and stops at the first step that settles the result.
 */
#include "cmd/legacy/gallery/gallery.h"

#include "internal/dir/dir.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::gallery {

base::Expected<void> MoveTool(const gqlclient::QueryClient& client, const Move& move) {
  auto id = dir::ReadAppID(".");
  if (!id) {
    dir::PrintReadAppIDErrors(id.error(), ".");
    return base::Fail(id.error());
  }
  auto tool = gql::app::Query(*id, client);
  if (!tool) {
    move.print_not_found();
    return base::Fail(tool.error());
  }
  // An empty PublicURL means private: with to_public true, a tool that has a URL gives false !=
  // true and ends here.
  if (tool->PublicURL.empty() != move.to_public) {
    move.print_already_there(*tool);
    return {};
  }
  auto moved = move.operation(*id, client);
  if (!moved) {
    output::PrintErrorDetails(move.failure_header, moved.error());
    return base::Fail(moved.error());
  }
  move.print_done(*moved);
  return {};
}

}  // namespace quorvel::cmd::legacy::gallery
