#include "http/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace http {
namespace {

// The loopback server of tests/fixtures, running for the whole suite.
class EchoServer : public ::testing::Environment {
 public:
  static inline std::string base_url;
  static inline std::string other_host_url;  // the same server under another host name

  void SetUp() override {
    const char* source_dir = std::getenv("QV_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr) << "run through ctest";
    std::string cmd =
        std::string("exec /usr/bin/python3 ") + source_dir + "/tests/fixtures/http_echo_server.py";
    int to_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    int from_child[2];
    ASSERT_EQ(pipe(from_child), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    FILE* out = fdopen(from_child[0], "r");
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    std::string port = std::string(line).substr(0, std::string(line).find('\n'));
    base_url = "http://127.0.0.1:" + port;
    other_host_url = "http://localhost:" + port;
  }

  void TearDown() override {
    close(stdin_);
    kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EchoServer);

nlohmann::json Echo(const Request& req) {
  auto res = DefaultClient().Do(req);
  EXPECT_TRUE(res.has_value()) << res.error().text();
  EXPECT_EQ(res->status, 200);
  return nlohmann::json::parse(res->body);
}

TEST(HttpClient, MethodsHeadersAndBodies) {
  Request get{.url = EchoServer::base_url + "/echo", .headers = {{"X-One", "1"}}};
  auto j = Echo(get);
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["headers"]["x-one"], "1");
  // Only an encoding whose decoding the body bound still covers.
  EXPECT_EQ(j["headers"]["accept-encoding"], "gzip");

  Request post{.method = "POST",
               .url = EchoServer::base_url + "/echo",
               .headers = {{"Content-Type", "application/json"}},
               .body = "{\"a\":1}"};
  j = Echo(post);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["body"], "{\"a\":1}");
  EXPECT_FALSE(j["headers"].contains("expect"));

  Request del{.method = "DELETE", .url = EchoServer::base_url + "/echo"};
  EXPECT_EQ(Echo(del)["method"], "DELETE");

  auto res = DefaultClient().Do({.url = EchoServer::base_url + "/echo"});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->HeaderValue("x-TEST"), "a b");
  EXPECT_EQ(res->HeaderValue("missing"), "");
}

TEST(HttpClient, StreamsAnUploadFromAFileWithItsLength) {
  char path[] = "/tmp/http_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  std::string content(300000, 'x');
  content += "end";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  lseek(fd, 0, SEEK_SET);
  Request put{.method = "PUT",
              .url = EchoServer::base_url + "/echo",
              .upload_fd = fd,
              .upload_size = static_cast<int64_t>(content.size())};
  auto j = Echo(put);
  EXPECT_EQ(j["method"], "PUT");
  EXPECT_EQ(j["headers"]["content-length"], std::to_string(content.size()));
  EXPECT_EQ(j["body"], content);
  EXPECT_FALSE(j["headers"].contains("expect"));

  // A file shorter than announced fails instead of sending a short body.
  lseek(fd, 0, SEEK_SET);
  put.upload_size = static_cast<int64_t>(content.size()) + 10;
  auto res = DefaultClient().Do(put);
  EXPECT_FALSE(res.has_value());

  // Bytes before and after the file go out around it, all counted.
  lseek(fd, 0, SEEK_SET);
  put.method = "POST";
  put.upload_size = static_cast<int64_t>(content.size());
  put.upload_head = "head:";
  put.upload_tail = ":tail";
  j = Echo(put);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["headers"]["content-length"], std::to_string(content.size() + 10));
  EXPECT_EQ(j["body"], "head:" + content + ":tail");
  close(fd);
}

TEST(HttpClient, StatusesAreResponsesAndTransportFailuresAreErrors) {
  auto res = DefaultClient().Do({.url = EchoServer::base_url + "/status/500"});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "status body");

  res = DefaultClient().Do({.method = "POST", .url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("Post \"http://127.0.0.1:1/x\": "))
      << res.error().text();

  res = DefaultClient().Do({.url = "file:///etc/passwd"});
  EXPECT_FALSE(res);
}

TEST(HttpClient, AKeptBodyIsBounded) {
  Request req{.url = EchoServer::base_url + "/status/200", .max_body = 11};
  auto res = DefaultClient().Do(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "status body");
  req.max_body = 10;
  res = DefaultClient().Do(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Get \"" + req.url + "\": the reply is larger than 10 bytes");
}

TEST(HttpClient, BodySinkReceivesTheBody) {
  std::string got;
  auto res = DefaultClient().Do({.url = EchoServer::base_url + "/status/200"},
                                [&](std::string_view chunk) {
                                  got.append(chunk);
                                  return true;
                                });
  ASSERT_TRUE(res);
  EXPECT_EQ(got, "status body");
  EXPECT_EQ(res->body, "");
}

TEST(HttpClient, AStatusRefusedBeforeTheBodyKeepsTheBodyFromTheSink) {
  for (long status : {200L, 404L}) {
    std::string got;
    long seen = 0;
    Request req{.url = EchoServer::base_url + "/status/" + std::to_string(status)};
    req.accept_status = [&](long s) {
      seen = s;
      return s == 200;
    };
    auto res = DefaultClient().Do(req, [&](std::string_view chunk) {
      got.append(chunk);
      return true;
    });
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(seen, status);
    EXPECT_EQ(got, status == 200 ? "status body" : "");
  }
}

TEST(HttpClient, AuthorizationIsNotSentToAnotherHostAfterARedirect) {
  std::string to = EchoServer::other_host_url + "/echo";
  Request req{.url = EchoServer::base_url + "/redirect?to=" + to,
              .headers = {{"Authorization", "Bearer secret"}}};
  auto j = Echo(req);
  EXPECT_FALSE(j["headers"].contains("authorization"));

  req.url = EchoServer::base_url + "/redirect?to=" + EchoServer::base_url + "/echo";
  EXPECT_EQ(Echo(req)["headers"]["authorization"], "Bearer secret");
}

}  // namespace
}  // namespace http
