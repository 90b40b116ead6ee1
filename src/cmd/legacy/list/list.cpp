/*
 * Shows the user's tools as a table. The command's run fetches its services and calls list, which
 * hands usertable::PrintForUser a callback that queries the tools and builds the table with
 * setupTable, one row for each tool. A failed query is printed in the callback and then returned,
 * and NewListCmd passes the result through ErrorAlreadyPrinted.
 */
#include "cmd/legacy/list/list.h"

#include <ctime>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "cmd/usertable/usertable.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::list {
namespace {

// Counted from zero: "Public App" is the sixth header in setupTable, so a change to the columns
// there must be matched here.
constexpr int kPublicColumn = 5;

}  // namespace

std::string getPublicEmoji(const gql::app::App& app) { return app.PublicURL.empty() ? "" : "✅"; }

std::string formatCreatedAt(const gql::app::App& app) {
  if (!app.CreatedAt) return "";
  std::time_t t = static_cast<std::time_t>(app.CreatedAt->UnixSeconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "";
  // A fixed table keeps the month names English whatever the locale. tm_mon counts from 0, so
  // March is 2, and tm_year counts from 1900, so 124 gives 2024.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char day[32];
  std::snprintf(day, sizeof day, "%04d-%s-%02d", local.tm_year + 1900, kMonths[local.tm_mon],
                local.tm_mday);
  return day;
}

term::Table setupTable(const std::vector<gql::app::App>& apps) {
  term::Table table =
      output::NewTable({"ID", "Name", "Description", "Created At ", "Shareable URL", "Public App"});
  table.ColumnAlign(kPublicColumn, term::Align::kCenter);
  for (const auto& app : apps) {
    // The cells must keep the order of the headers above.
    table.Row({base::Printable(app.ID), base::Printable(app.Name), base::Printable(app.Description),
               formatCreatedAt(app), base::Printable(app.SharedURL), getPublicEmoji(app)});
  }
  return table;
}

base::Expected<void> list(auth::Authenticator& authenticator,
                          const gqlclient::QueryClient& client) {
  return usertable::PrintForUser(authenticator, [&]() -> base::Expected<term::Table> {
    auto apps = gql::app::QueryList(client);
    if (!apps) {
      output::PrintUnknownError(apps.error());
      return base::Fail(apps.error());
    }
    return setupTable(*apps);
  });
}

std::unique_ptr<cli::Command> NewListCmd(std::function<auth::Authenticator&()> authenticator,
                                         std::function<const gqlclient::QueryClient&()> client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "list";
  cmd->short_help = "List all your apps (login required)";
  cmd->run = [authenticator = std::move(authenticator), client = std::move(client)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    return errorhandling::ErrorAlreadyPrinted(list(authenticator(), client()));
  };
  return cmd;
}

}  // namespace quorvel::cmd::legacy::list
