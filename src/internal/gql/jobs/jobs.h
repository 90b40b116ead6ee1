// The running jobs of a tool on the platform's older API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gqlclient/client.h"

namespace quorvel::gql::jobs {

struct Job {
  std::string ID;
};

// The tool's running jobs in reply order.
base::Expected<std::vector<Job>> JobsByTool(std::string_view tool_id,
                                            const gqlclient::QueryClient& client);
// Stops one job; the platform's message is not read.
base::Expected<void> JobStop(std::string_view job_id, const gqlclient::QueryClient& client);

}  // namespace quorvel::gql::jobs
