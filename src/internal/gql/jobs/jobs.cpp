/*
 * Sends one GraphQL document per call through the query client and turns the outcome into plain
 * values or an error. Listing decodes ids into records, while stopping only reports whether the
 * request went through.
 */
#include "internal/gql/jobs/jobs.h"

#include "base/format.h"
#include "gqlclient/gqlclient.h"

namespace quorvel::gql::jobs {
namespace {

using gqlclient::Json;

constexpr char kJobsByTool[] = R"(query JobsByTool($id: ID!) {
  jobsByTool(id: $id) {
    id
  }
})";

constexpr char kJobStop[] = R"(mutation JobStop($id: ID!) {
  jobStop(id: $id) {
    message
  }
})";

}  // namespace

base::Expected<std::vector<Job>> JobsByTool(std::string_view tool_id,
                                            const gqlclient::QueryClient& client) {
  Json data;
  BASE_TRY(client.Run(kJobsByTool, {{"id", Json(tool_id)}}, data));
  const Json& list = gqlclient::MemberFold(data, "jobsByTool");
  std::vector<Job> jobs;
  // A null list counts as no jobs, not as a decoding error.
  if (list.is_null()) return jobs;
  if (!list.is_array()) {
    return base::Fail(
        base::Format("decoding jobsByTool: expected a list, got %s", gqlclient::JsonExcerpt(list)));
  }
  for (const Json& entry : list) {
    // If one entry's id cannot be read, the whole call fails and the jobs collected so far are
    // dropped.
    BASE_ASSIGN_OR_RETURN(auto id, gqlclient::TextMemberFold(entry, "id"));
    jobs.push_back({std::move(id)});
  }
  return jobs;
}

base::Expected<void> JobStop(std::string_view job_id, const gqlclient::QueryClient& client) {
  Json data;
  return client.Run(kJobStop, {{"id", Json(job_id)}}, data);
}

}  // namespace quorvel::gql::jobs
