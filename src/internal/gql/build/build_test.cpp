/*
 * Pushes temporary files through the fake platform and checks what arrived: the multipart layout,
 * the file's bytes and the variables. The first test covers a large binary upload with secrets,
 * the second a refused push without any.
 */
#include "internal/gql/build/build.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>

#include "fakeplatform/fakeplatform.h"
#include "files/files.h"

namespace quorvel::gql::build {
namespace {

using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

// Gives the SHA-256 of the bytes as 64 lower-case hex digits, to compare with the digest the fake
// reports. The two-digit format keeps leading zeros, so byte 10 becomes "0a"; the buffer's third
// char holds the terminator.
std::string Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  char two[3];
  for (unsigned char c : digest) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// An open temporary file holding `content`, read from its start.
files::Fd TempFile(const std::string& content) {
  // Must be a writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/build_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The name goes at once but the data lives until the descriptor closes, so no file is left
  // behind even if a test fails. After this, path serves only as a label for WriteAll.
  unlink(path);
  EXPECT_TRUE(files::WriteAll(fd, content, path));
  // Writing leaves the offset at the end, and Push sends from the current offset; without the
  // rewind the upload would be empty.
  lseek(fd, 0, SEEK_SET);
  return files::Fd(fd);
}

TEST(Push, StreamsTheZipAsTheFilePartWithTheSecrets) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"buildPush", {{"data", {{"buildId", "b7"}}}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  // Large enough to take many reads, with bytes a text form would mangle.
  std::string zip = std::string("PK\x03\x04\0\r\n--", 9) + std::string(200000, 'z');
  files::Fd fd = TempFile(zip);
  // B is given before A, but std::map orders by key, so the request must list A first.
  auto id = Push(fd.get(), ".zipped_project.zip", "t1", client, {{"B", "two"}, {"A", "one"}});
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "b7");

  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 1u);
  const Json& r = sent[0];
  EXPECT_FALSE(r.contains("validationErrors")) << r["validationErrors"];
  EXPECT_TRUE(r["query"].get<std::string>().starts_with(
      "mutation BuildPush($file: Upload!, $appID: ID!, $input: BuildPushInput!)"));
  // Ties the part named "file" to the $file variable, which is how the server knows where the
  // upload belongs.
  EXPECT_EQ(r["multipart"]["map"], fakeplatform::ParseJson(R"({"file":["variables.file"]})"));
  EXPECT_EQ(r["multipart"]["parts"], fakeplatform::ParseJson(R"([
    {"name":"operations","contentType":"application/json"},
    {"name":"map","contentType":"application/json"},
    {"name":"file","filename":".zipped_project.zip","contentType":"application/zip"}])"));
  // The size is 200,009 bytes: 9 in the head, whose explicit length carries it past the embedded
  // NUL, and 200,000 of filler. The digest then catches changed bytes that leave the size alone.
  EXPECT_EQ(r["files"]["file"]["size"], zip.size());
  EXPECT_EQ(r["files"]["file"]["sha256"], Hex(zip));
  EXPECT_EQ(r["variables"]["appID"], "t1");
  // In the map's order, each value in standard Base64.
  EXPECT_EQ(r["variables"]["input"], fakeplatform::ParseJson(R"({"secrets":[
    {"name":"A","base64Value":"b25l"},{"name":"B","base64Value":"dHdv"}]})"));
}

TEST(Push, WithoutSecretsSendsAnEmptyListAndReportsTheRefusal) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql", {{"buildPush", {{"error", "failed to read file for key file"}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  files::Fd fd = TempFile("PK");
  auto id = Push(fd.get(), ".zipped_project.zip", "t1", client, {});
  ASSERT_FALSE(id);
  // The server's own message must survive in the error text, since it tells the user why the push
  // was refused.
  EXPECT_NE(id.error().text().find("server failure: failed to read file for key file"),
            std::string::npos)
      << id.error().text();
  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 1u);
  // Requires an explicit empty list, even though the push itself is refused.
  EXPECT_EQ(sent[0]["variables"]["input"], fakeplatform::ParseJson(R"({"secrets":[]})"));
  EXPECT_EQ(sent[0]["files"]["file"]["text"], "PK");
}

}  // namespace
}  // namespace quorvel::gql::build
