// Starts the fake hosted platform of tests/fakes/platform as a child process
// for C++ tests, sets its scenario and reads what it recorded.
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fakeplatform {

using Json = nlohmann::ordered_json;

class FakePlatform {
 public:
  // Needs QV_SOURCE_DIR (set by ctest) and node on PATH. With tls the fake
  // serves https and wss with the certificate of tests/fixtures/tls, which
  // is for "localhost" only (see TLSCertificateFile).
  static base::Expected<std::unique_ptr<FakePlatform>> Start(bool tls = false);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  const std::string& url() const { return url_; }  // http://127.0.0.1:<port>
  std::string GraphQLURL() const { return url_ + "/query"; }
  std::string WsURL() const { return "ws" + url_.substr(4) + "/query"; }

  // Replaces the scenario (see tests/fakes/platform/README.md) and forgets
  // what was recorded.
  base::Expected<void> SetScenario(const Json& scenario);
  // {"http": [...], "ws": [...]}: every request since the last scenario.
  base::Expected<Json> Requests();
  // The GraphQL requests only.
  Json GraphQLRequests();

 private:
  FakePlatform() = default;
  base::Expected<std::string> ReadLine();
  base::Expected<Json> Call(const Json& command);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  std::string url_;
};

// The certificate of the TLS fake, to trust through SSL_CERT_FILE.
std::string TLSCertificateFile();

// The value of JSON text a test wrote, such as a request it expects; throws
// on malformed text. The JSON parser is compiled here once: instantiated in a
// test it costs that test seconds of compile time under the sanitizers.
Json ParseJson(std::string_view text);

// One fake for the whole test program, started on first use; the test
// program aborts when it cannot start.
FakePlatform& Shared();

// Sets an environment variable for the life of the guard (nullptr: unset),
// then restores it.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace fakeplatform
