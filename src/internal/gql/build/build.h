// Pushing a zipped project to the platform's older API, which builds it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gqlclient/client.h"

namespace quorvel::gql::build {

// Sends the open zip file (from its current offset, streamed) as the upload
// of the buildPush mutation, named as it was opened, with the secrets as the
// push's input; gives the build's ID. The file is not closed.
base::Expected<std::string> Push(int zip_fd, std::string_view zip_name, std::string_view tool_id,
                                 const gqlclient::QueryClient& client,
                                 const std::map<std::string, std::string>& secrets);

}  // namespace quorvel::gql::build
