// The platform's secret input records, made from the name-value pairs of a
// deploy (the .env entries).
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace quorvel::gql::secret {

struct AppSecret {
  std::string Name;         // JSON "name"
  std::string Base64Value;  // JSON "base64Value"
};

// One AppSecret per entry, in the map's order, each value in standard Base64
// with padding. An empty map gives an empty list.
std::vector<AppSecret> AppSecretsFromMap(const std::map<std::string, std::string>& secrets);

// The list as GraphQL input: always an array, [] when empty.
nlohmann::ordered_json ToJSON(const std::vector<AppSecret>& secrets);

// Standard Base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace quorvel::gql::secret
