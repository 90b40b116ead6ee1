/*
 * Turns named raw values into records with Base64 text, and those records into a JSON array.
 */
#include "internal/gql/secret/secret.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace quorvel::gql::secret {

std::string Base64(std::string_view bytes) {
  // Each started group of three bytes takes four characters, so 4 bytes need 4 * ((4 + 2) / 3) =
  // 8. The NUL that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<AppSecret> AppSecretsFromMap(const std::map<std::string, std::string>& secrets) {
  std::vector<AppSecret> out;
  out.reserve(secrets.size());
  for (const auto& [name, value] : secrets) out.push_back({name, Base64(value)});
  return out;
}

nlohmann::ordered_json ToJSON(const std::vector<AppSecret>& secrets) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : secrets) list.push_back({{"name", s.Name}, {"base64Value", s.Base64Value}});
  return list;
}

}  // namespace quorvel::gql::secret
