/*
 * Exercises the default HTTP client end to end, over real sockets, and compares exact bodies,
 * headers and error texts. Two kinds of server answer it: a Python echo server started once for
 * the whole suite, whose addresses the tests read from static strings, and peers scripted per case
 * that stall, trickle, send without end or redirect. The scripted cases start from a request with
 * generous silence bounds and tighten only the one under test, so the error text tells which bound
 * ended the transfer. Tests that touch the environment set a proxy or certificate variable around
 * their requests and unset it again, because later tests share the process.
 */
#include "http/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "base/format.h"
#include "testutil/peer.h"

namespace http {
namespace {

// The loopback server of tests/fixtures, running for the whole suite.
class EchoServer : public ::testing::Environment {
 public:
  // Static, so that tests can read the addresses without holding the environment object; SetUp
  // fills them before the first test runs.
  static inline std::string base_url;
  static inline std::string other_host_url;  // the same server under another host name
  // The same answers over TLS, for "localhost", with the certificate to trust.
  static inline std::string tls_url;
  // The path of the PEM file, not its contents: it serves both as an argument to the server and as
  // a value for SSL_CERT_FILE.
  static inline std::string certificate;

  // Starts the server as a child with a pipe on each of its standard streams: its first output
  // line brings the ports back, and its input stays open until TearDown. Waiting for that line
  // also keeps tests from running before the server has its ports. An ASSERT that fails here
  // returns at once, leaving pid_ or stdin_ at -1 if it was not reached.
  void SetUp() override {
    const char* source_dir = std::getenv("QV_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr) << "run through ctest";
    std::string tls = std::string(source_dir) + "/tests/fixtures/tls/localhost";
    certificate = tls + ".pem";
    // The shell's "exec" replaces the shell with Python, so pid_ is the server's own pid and the
    // SIGTERM of TearDown reaches it and not a shell in between.
    std::string cmd = std::string("exec /usr/bin/python3 ") + source_dir +
                      "/tests/fixtures/http_echo_server.py " + certificate + " " + tls + "-key.pem";
    int to_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    int from_child[2];
    ASSERT_EQ(pipe(from_child), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // The child must not keep the writing end of its own input, or closing the parent's end
      // would never show it an end of file.
      close(to_child[1]);
      close(from_child[0]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
      // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, which would otherwise run or be flushed twice.
      _exit(127);
    }
    // With the child's ends closed here, fgets below sees an end of file if the child dies before
    // printing its ports, instead of waiting for ever.
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    FILE* out = fdopen(from_child[0], "r");
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    std::string ports(line, strcspn(line, "\n"));
    std::string port = ports.substr(0, ports.find(' '));
    base_url = "http://127.0.0.1:" + port;
    // Another host name alone makes another origin, even with the same port and process behind it;
    // the test of headers after a redirect relies on this.
    other_host_url = "http://localhost:" + port;
    tls_url = "https://localhost:" + ports.substr(ports.find(' ') + 1);
  }

  void TearDown() override {
    if (stdin_ >= 0) close(stdin_);
    // Without a child (SetUp stopped early) there is nothing to end: a pid
    // of -1 would signal every process of the user.
    if (pid_ > 0) {
      // The wait after the signal reaps the child, so it has ended and left no zombie when the
      // suite does.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// Initialising this constant is what registers the environment, before main and so before the
// tests run. GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EchoServer);

// Sends a request that must reach the echo endpoint and returns the server's JSON account of what
// it received. It uses EXPECT because the ASSERT macros contain a bare return, which a function
// with a result cannot have.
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
  // The fixture reports header names in lower case, so lookups use "x-one" for a header sent as
  // "X-One".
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
  // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body back
  // for an interim reply; neither this small body nor the streamed upload in the next test may
  // carry it.
  EXPECT_FALSE(j["headers"].contains("expect"));

  Request del{.method = "DELETE", .url = EchoServer::base_url + "/echo"};
  EXPECT_EQ(Echo(del)["method"], "DELETE");

  auto res = DefaultClient().Do({.url = EchoServer::base_url + "/echo"});
  ASSERT_TRUE(res);
  // The odd capitals check that the lookup ignores case, and the value that its inner space
  // survives. A missing header reads as empty, not as an error.
  EXPECT_EQ(res->HeaderValue("x-TEST"), "a b");
  EXPECT_EQ(res->HeaderValue("missing"), "");
}

TEST(HttpClient, StreamsAnUploadFromAFileWithItsLength) {
  char path[] = "/tmp/http_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Without a name the file lives only as long as its descriptor, so nothing stays in /tmp even
  // when an ASSERT leaves the test early.
  unlink(path);
  // 300,000 bytes and a distinct ending, 300,003 in all, so that a lost tail or a piece sent out
  // of order shows in the comparison.
  std::string content(300000, 'x');
  content += "end";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // The write left the offset at the end, and an upload starts at the current offset. Each later
  // upload of this descriptor needs the same rewind.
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
  // Announces 300,013 bytes where the file has 300,003: the length has already been promised to
  // the server, so running out of file must be an error.
  put.upload_size = static_cast<int64_t>(content.size()) + 10;
  auto res = DefaultClient().Do(put);
  EXPECT_FALSE(res.has_value());

  // Bytes before and after the file go out around it, all counted.
  lseek(fd, 0, SEEK_SET);
  put.method = "POST";
  // upload_size counts the file alone. "head:" and ":tail" add five bytes each, which makes the
  // Content-Length 300,013.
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

  // A refused connection is expected on port 1. Only the start of the error is compared, the
  // method in title case and the quoted URL, and not the reason that follows.
  res = DefaultClient().Do({.method = "POST", .url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("Post \"http://127.0.0.1:1/x\": "))
      << res.error().text();

  // libcurl itself can read file URLs; through this client one must fail and not return a local
  // file's contents.
  res = DefaultClient().Do({.url = "file:///etc/passwd"});
  EXPECT_FALSE(res);
}

TEST(HttpClient, AKeptBodyIsBounded) {
  // The bound is inclusive: "status body" has 11 bytes, so it passes with a limit of 11 and fails
  // with a limit of 10.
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
  // A body handed to a sink is not kept a second time in the response.
  EXPECT_EQ(res->body, "");
}

TEST(HttpClient, AStatusRefusedBeforeTheBodyKeepsTheBodyFromTheSink) {
  // Covers both answers of the callback: 200 lets the body through to the sink, while 404 is
  // refused, leaves the sink untouched and still yields a successful result with its status.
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
    // seen starts at 0, so this also proves that the callback was called.
    EXPECT_EQ(seen, status);
    EXPECT_EQ(got, status == 200 ? "status body" : "");
  }
}

using namespace std::chrono_literals;
using testutil::PeerConnection;
using testutil::ScriptedPeer;

constexpr char kOkHead[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
constexpr char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Short bounds, each far from the others, so that the one a case names is
// the one that ends it.
Request Bounded(std::string url) {
  // timeout_ms keeps its default of 0, so no limit on the whole request can end a case in place of
  // the silence bound it tests.
  return {.url = std::move(url),
          .connect_timeout_ms = 5000,
          .reply_timeout_ms = 5000,
          .idle_timeout_ms = 5000};
}

// Every wait on the peer has its bound, and a slow but moving transfer is
// not a stalled one.
TEST(HttpClient, SilencesAreBoundedNotLengths) {
  // In the scripts, && runs a step only if the one before it succeeded, and the comma in
  // (c.Stall(), true) supplies a bool operand whatever Stall returns. With both bounds at 300 ms
  // the missing reply is the reason reported. The trickled head has 38 bytes, 50 ms apart: every
  // gap is short, yet the head takes well over 300 ms, since the reply bound runs to the end of
  // the headers and not to their first byte.
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    long reply_ms, idle_ms;
    std::string error;  // empty: success with body "hello"
  } cases[] = {
      {"no reply", [](PeerConnection& c) { c.ReadHead() && (c.Stall(), true); }, 300, 5000,
       "no reply within 300 ms of the request"},
      {"no reply, both bounds equal", [](PeerConnection& c) { c.ReadHead() && (c.Stall(), true); },
       300, 300, "no reply within 300 ms of the request"},
      {"headers one byte at a time",
       [](PeerConnection& c) { c.ReadHead() && c.Trickle(kOkHead, 50ms); }, 300, 5000,
       "no reply within 300 ms of the request"},
      {"stall after the headers",
       [](PeerConnection& c) { c.ReadHead() && c.Send(kOkHead) && (c.Stall(), true); }, 5000, 300,
       "nothing sent or received for 300 ms"},
      {"a chunk extension without end",
       [](PeerConnection& c) {
         // The chunk's size line never ends, so no byte of the body arrives although the peer
         // keeps sending. The idle bound must still expire: such framing does not count as
         // progress.
         c.ReadHead() && c.Send(kChunkedHead) && c.Send("5;ext=") && c.SendForever("x");
       },
       5000, 300, "nothing sent or received for 300 ms"},
      {"a body one byte every 100 ms, longer than the bounds",
       [](PeerConnection& c) { c.ReadHead() && c.Send(kOkHead) && c.Trickle("hello", 150ms); }, 300,
       300, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    Request req = Bounded(peer.url());
    req.reply_timeout_ms = c.reply_ms;
    req.idle_timeout_ms = c.idle_ms;
    auto res = DefaultClient().Do(req);
    // The one success is the trickled body: five bytes with 150 ms between them take longer than
    // the 300 ms bounds in total, but no single gap reaches them.
    if (c.error.empty()) {
      ASSERT_TRUE(res) << res.error().text();
      EXPECT_EQ(res->body, "hello");
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), "Get \"" + req.url + "\": " + c.error);
  }
}

// A caller's stop (a signal it caught) ends a transfer that waits on a silent
// peer, long before any silence bound.
TEST(HttpClient, AStopEndsATransferThatWaits) {
  // Declared before the peer, so that it outlives the script that writes it. It is atomic because
  // the script runs while Do is blocking the test and polling it through stopped.
  std::atomic<bool> held{false};
  ScriptedPeer peer([&](PeerConnection& c) {
    if (c.ReadHead() && c.Send(kOkHead)) {
      held = true;
      c.Stall();
    }
  });
  Request req = Bounded(peer.url());
  // Zero switches both bounds off. With the head received and five body bytes still owed, only the
  // callback can end the wait.
  req.idle_timeout_ms = 0;
  req.reply_timeout_ms = 0;
  req.stopped = [&] { return held.load(); };
  auto res = DefaultClient().Do(req, [](std::string_view) { return true; });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Get \"" + req.url + "\": stopped");
}

TEST(HttpClient, AnUploadThePeerStopsReadingEndsAfterTheSilence) {
  char path[] = "/tmp/http_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  // More than the socket buffers of both ends take.
  constexpr int64_t kSize = 64 * 1024 * 1024;
  // ftruncate gives the file its size without writing data and leaves the offset at 0, so no
  // rewind is needed before the upload.
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  ScriptedPeer peer([](PeerConnection& c) {
    if (c.ReadHead()) c.Pause(10s);
  });
  Request put = Bounded(peer.url());
  put.method = "PUT";
  put.upload_fd = fd;
  put.upload_size = kSize;
  // The reply bound cannot be the one that fires here: it starts with the request's last byte,
  // which never goes out while the peer does not read.
  put.idle_timeout_ms = 300;
  auto res = DefaultClient().Do(put);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Put \"" + put.url + "\": nothing sent or received for 300 ms");
  close(fd);
}

TEST(HttpClient, AConnectionThatIsNeverReadyEndsAtTheConnectBound) {
  // A TLS handshake the peer never answers; a proxy that never answers the
  // tunnel's CONNECT.
  ScriptedPeer tls([](PeerConnection& c) { c.Stall(); });
  // The TCP connection succeeds and only the handshake hangs, so the error shows that the connect
  // bound covers TLS as well.
  Request req = Bounded("https://127.0.0.1:" + std::to_string(tls.port()) + "/");
  req.connect_timeout_ms = 300;
  auto res = DefaultClient().Do(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Get \"" + req.url + "\": no connection within 300 ms");

  ScriptedPeer proxy([](PeerConnection& c) { c.ReadHead() && (c.Stall(), true); });
  ASSERT_EQ(setenv("https_proxy", proxy.url().c_str(), 1), 0);
  // The name need not resolve: for an https URL libcurl gives it to the proxy in the CONNECT
  // request. The 300 ms bound set above still applies, since only the URL changes.
  req.url = "https://identity.example.test/oauth/token/";
  res = DefaultClient().Do(req);
  // Unset before the assertions, because a failing ASSERT would leave the test with the proxy
  // still set for those that follow.
  unsetenv("https_proxy");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Get \"" + req.url + "\": no connection within 300 ms");
}

TEST(HttpClient, TheRequestsBoundsDefaultToAMinuteOfSilence) {
  Request req;
  EXPECT_EQ(req.connect_timeout_ms, 60000);
  EXPECT_EQ(req.reply_timeout_ms, 60000);
  EXPECT_EQ(req.idle_timeout_ms, 60000);
  // That is 262144 bytes, the figure quoted by the error text in the next test.
  EXPECT_EQ(req.max_header_bytes, 256u * 1024u);
}

TEST(HttpClient, HeaderAndTrailerLinesWithoutEndAreBounded) {
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
  } cases[] = {
      {"headers",
       [](PeerConnection& c) {
         // Each line has 19 bytes, so the default bound is passed after roughly 13,800 of them.
         // The peer never falls silent, so the idle bound would not end this.
         c.ReadHead() && c.Send("HTTP/1.1 200 OK\r\n") && c.SendForever("X-A: aaaaaaaaaaaa\r\n");
       }},
      {"trailer",
       [](PeerConnection& c) {
         // The zero-sized chunk ends the body, and what follows is the trailer. Its lines must
         // count against the same bound although the reply's headers were complete long before.
         c.ReadHead() && c.Send(kChunkedHead) && c.Send("5\r\nhello\r\n0\r\n") &&
             c.SendForever("X-T: tttttttttttt\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    Request req = Bounded(peer.url());
    std::string got;
    auto res = DefaultClient().Do(req, [&](std::string_view chunk) {
      got.append(chunk);
      return true;
    });
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), "Get \"" + req.url +
                                      "\": the reply's header and trailer lines are larger than " +
                                      "262144 bytes");
  }
}

// libcurl decodes gzip and deflate as transfer codings as well, under the
// content encoding's one layer: only chunked is taken there.
TEST(HttpClient, OneLayerOfGzipAndChunkedAreTheOnlyCodingsDecoded) {
  // The lengths are given explicitly because the data contains zero bytes; built from the bare
  // literal, this string would stop after three bytes. In the chunked one, "2a" is hexadecimal for
  // 42, and 4 bytes of size line, 42 of data, 2 of line end and 5 of last chunk make 53.
  const std::string gzip_hello(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36"
      "\x05\x00\x00\x00",
      25);
  const std::string deflate_hello("\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15", 13);
  // gzip_hello in gzip again, as one chunk.
  const std::string gzip_gzip_hello_chunked = std::string(
      "2a\r\n"
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x93\xef\xe6\x60\x00\x01\x26\xe6\xd3\x1e\x67"
      "\x4f\x9e\x64\x67\x68\x5b\x26\x60\xc6\x0a\x14\x00\x00\xa7\x6f\xb4\x45\x19\x00\x00\x00"
      "\r\n0\r\n\r\n",
      53);
  struct Case {
    // Goes into the reply's head as it stands, so each line brings its own line end. Two
    // Content-Encoding lines must be judged like one that lists both values, "gzip, gzip".
    std::string encoding;  // the Content-Encoding and Transfer-Encoding lines
    // A plain "x" serves where the encoding is refused by its header: the error must name the
    // encoding, not a failure to decode the body.
    std::string body;
    std::string error;  // empty: "hello"
  } cases[] = {
      {"", "hello", ""},
      {"Content-Encoding: gzip\r\n", gzip_hello, ""},
      {"Content-Encoding: identity\r\n", "hello", ""},
      {"Content-Encoding: deflate\r\n", "x",
       "the reply's content encoding \"deflate\" is not gzip"},
      {"Content-Encoding: gzip, gzip\r\n", "x",
       "the reply's content encoding \"gzip, gzip\" is not gzip"},
      {"Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", "x",
       "the reply's content encoding \"gzip, gzip\" is not gzip"},
      {"Content-Encoding: br\r\n", "x", "the reply's content encoding \"br\" is not gzip"},
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", ""},
      {"Transfer-Encoding: deflate\r\nConnection: close\r\n", deflate_hello,
       "the reply's transfer coding \"deflate\" is not chunked"},
      {"Content-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n", gzip_gzip_hello_chunked,
       "the reply's transfer coding \"gzip\" is not chunked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    ScriptedPeer peer([&](PeerConnection& conn) {
      // A transfer coding frames the body itself, or ends it with the connection.
      std::string length = c.encoding.find("Transfer-Encoding") == std::string::npos
                               ? "Content-Length: " + std::to_string(c.body.size()) + "\r\n"
                               : "";
      // Content-Length counts the encoded bytes, 25 for the gzip case, while the test compares the
      // decoded "hello".
      conn.ReadHead() && conn.Send("HTTP/1.1 200 OK\r\n" + c.encoding + length + "\r\n" + c.body);
    });
    auto res = DefaultClient().Do(Bounded(peer.url()));
    if (c.error.empty()) {
      ASSERT_TRUE(res) << res.error().text();
      EXPECT_EQ(res->body, "hello");
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().text(), "Get \"" + peer.url() + "\": " + c.error);
    }
  }
}

// Answers each request with a redirect of `status` to `location`, then a
// body without end: chunked, or of a Content-Length of 1 TiB.
struct RedirectingPeer {
  // Declared before peer, so the counter exists before the script can use it and is destroyed only
  // after the peer.
  std::atomic<uint64_t> body_sent = 0;
  ScriptedPeer peer;
  // The script copies the arguments, which are gone once the constructor returns, and holds this
  // for the counter, so the object must stay where it was built.
  RedirectingPeer(long status, std::string location, bool chunked, int connections = 1)
      : peer(
            [=, this](PeerConnection& c) {
              if (!c.ReadHead()) return;
              std::string head = base::Format(
                  "HTTP/1.1 %d Redirect\r\nLocation: %s\r\n%s\r\n", status, location,
                  chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 1099511627776\r\n");
              // 4096 is 1000 in hexadecimal, the form in which a chunk states its size, so the
              // same piece can be repeated as one valid chunk after another.
              std::string piece(4096, 'x');
              if (chunked) piece = "1000\r\n" + piece + "\r\n";
              if (c.Send(head)) body_sent += c.SendForever(piece);
            },
            connections, 3s) {}
};

// Answers "hello" and counts the requests that reached it.
struct TargetPeer {
  // Placed before peer for the same reason as the counter of RedirectingPeer.
  std::atomic<int> reached = 0;
  ScriptedPeer peer;
  explicit TargetPeer(int connections = 1)
      : peer(
            [this](PeerConnection& c) {
              if (!c.ReadHead()) return;
              // Counted once a full request head has arrived, so a connection that sends nothing
              // does not register.
              ++reached;
              c.Send(std::string(kOkHead) + "hello");
            },
            connections) {}
};

// Less than the socket buffers of both ends can take: what was sent before
// the client went away.
constexpr uint64_t kUnread = 16 * 1024 * 1024;

TEST(HttpClient, NoRedirectIsFollowedByDefaultAndItsBodyIsNotRead) {
  // One target serves all ten combinations of status and method, so the single check after the
  // loops covers every one of them.
  TargetPeer target;
  for (long status : {301L, 302L, 303L, 307L, 308L}) {
    for (std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " " + std::to_string(status));
      // Odd statuses (301, 303, 307) get the chunked body and even ones (302, 308) the fixed
      // length, which covers both framings without another loop.
      RedirectingPeer from(status, target.peer.url(), status % 2 == 1);
      Request req = Bounded(from.peer.url("/oauth/token/"));
      req.method = method;
      if (method == "POST") req.body = "grant_type=refresh_token&refresh_token=secret";
      auto res = DefaultClient().Do(req);
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().text(), (method == "GET" ? "Get \"" : "Post \"") + req.url +
                                        "\": the reply is a redirect (status " +
                                        std::to_string(status) + "), which is not followed");
      EXPECT_LT(from.body_sent, kUnread);
    }
  }
  EXPECT_EQ(target.reached, 0);
}

TEST(HttpClient, AFollowedRedirectsBodyIsNeverRead) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "1 TiB");
    TargetPeer target;
    RedirectingPeer from(chunked ? 307 : 302, target.peer.url("/archive"), chunked);
    Request req = Bounded(from.peer.url());
    req.redirects = Redirects::kFollow;
    auto res = DefaultClient().Do(req);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->body, "hello");
    // Exactly one request arrives: the redirect is followed, and the target is not asked twice.
    EXPECT_EQ(target.reached, 1);
    EXPECT_LT(from.body_sent, kUnread);
  }
}

// Sets an environment variable for a scope.
struct EnvGuard {
  std::string name;
  // Replaces a value already set. The name is kept in the object because the destructor needs it
  // again; setenv makes its own copies of both strings.
  EnvGuard(std::string n, const std::string& value) : name(std::move(n)) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Unsets the variable and does not bring back an earlier value, so nest no two guards for the
  // same name.
  ~EnvGuard() { unsetenv(name.c_str()); }
};

TEST(HttpClient, FollowedRedirectsAreBoundedAndNeverLeaveHttps) {
  const std::string& plain = EchoServer::base_url;
  const std::string& tls = EchoServer::tls_url;
  {
    // The test's certificate is trusted only where SSL_CERT_FILE names it.
    auto res = DefaultClient().Do(Bounded(tls + "/echo"));
    ASSERT_FALSE(res);
  }
  EnvGuard roots("SSL_CERT_FILE", EchoServer::certificate);
  // Going from http to https is allowed, from https to http is not, and ftp is refused even from
  // plain http.
  struct Case {
    std::string url;
    std::string error;  // empty: the echo, by GET
  } cases[] = {
      {plain + "/redirect?to=/echo", ""},
      {plain + "/redirect?to=" + tls + "/echo", ""},
      {tls + "/redirect?to=" + tls + "/echo", ""},
      {tls + "/redirect?to=" + plain + "/echo",
       "the reply is a redirect (status 302) to an address that is not https, which is not "
       "followed"},
      {plain + "/redirect?to=ftp://127.0.0.1/echo",
       "the reply is a redirect (status 302) to an address that is not http or https, which is "
       "not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Request req = Bounded(c.url);
    req.redirects = Redirects::kFollow;
    auto res = DefaultClient().Do(req);
    if (!c.error.empty()) {
      ASSERT_FALSE(res);
      // A refused redirect is reported under the URL that answered with it, not under the address
      // it pointed to.
      EXPECT_EQ(res.error().text(), "Get \"" + c.url + "\": " + c.error);
      continue;
    }
    ASSERT_TRUE(res) << res.error().text();
    // The path reported by the server proves that the redirect was followed to its target.
    EXPECT_EQ(nlohmann::json::parse(res->body)["path"], "/echo");
  }

  // A 3xx without a Location is the response.
  Request req = Bounded(plain + "/status/302");
  // Under the default, kNone, the same reply would be an error.
  req.redirects = Redirects::kFollow;
  auto res = DefaultClient().Do(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 302);

  // A request with a body is not sent again.
  req = Bounded(plain + "/redirect?to=/echo");
  req.redirects = Redirects::kFollow;
  req.method = "POST";
  req.body = "secret";
  res = DefaultClient().Do(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(
      res.error().text(),
      "Post \"" + req.url + "\": the reply is a redirect (status 302), which is not followed");

  // An endless chain ends after kMaxRedirects.
  RedirectingPeer loop(302, "/again", false, kMaxRedirects + 2);
  req = Bounded(loop.peer.url());
  req.redirects = Redirects::kFollow;
  res = DefaultClient().Do(req);
  ASSERT_FALSE(res);
  // Here the error names the address of the latest hop, not the one the caller asked for.
  EXPECT_EQ(res.error().text(), "Get \"" + loop.peer.url("/again") + "\": more than 10 redirects");
  // Eleven replies, each with an unread body, so the allowance for a single one is multiplied by
  // 11.
  EXPECT_LT(loop.body_sent, kUnread * (kMaxRedirects + 1));
}

// A caller's secret may sit in any header (a cookie, an API key): to another
// origin only the headers of a safe list go; to the same one, all of them.
TEST(HttpClient, OnlySafeHeadersAreSentToAnotherOriginAfterARedirect) {
  const std::vector<Header> sent = {{"Authorization", "Bearer secret"},
                                    {"Cookie", "session=secret"},
                                    {"X-Api-Key", "secret"},
                                    {"Accept", "application/x-tar"},
                                    {"User-Agent", "quorvel-test"}};
  Request req{.url = EchoServer::base_url + "/redirect?to=" + EchoServer::other_host_url + "/echo",
              .headers = sent,
              .redirects = Redirects::kFollow};
  auto j = Echo(req);
  for (const char* name : {"authorization", "cookie", "x-api-key"}) {
    EXPECT_FALSE(j["headers"].contains(name)) << name;
  }
  EXPECT_EQ(j["headers"]["accept"], "application/x-tar");
  EXPECT_EQ(j["headers"]["user-agent"], "quorvel-test");

  // The same request with a target on its own origin. All three secrets must arrive, which shows
  // that the check above did not pass merely because every redirect drops them.
  req.url = EchoServer::base_url + "/redirect?to=" + EchoServer::base_url + "/echo";
  j = Echo(req);
  EXPECT_EQ(j["headers"]["authorization"], "Bearer secret");
  EXPECT_EQ(j["headers"]["cookie"], "session=secret");
  EXPECT_EQ(j["headers"]["x-api-key"], "secret");
}

}  // namespace
}  // namespace http
