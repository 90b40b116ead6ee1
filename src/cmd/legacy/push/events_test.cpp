/*
 * Checks the event handlers and the retry handler without a network: hand-made events and errors
 * go in, and the text that comes out is compared. A Lines object has to be made before the first
 * write, because it redirects the output; a task and a writer are made after it and so are
 * destroyed before it.
 */
#include "cmd/legacy/push/events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "gqlclient/gqlclient.h"

namespace quorvel::cmd::legacy::push {
namespace {

using gqlclient::Json;

// The task lines written while it lives, without styles.
class Lines {
 public:
  Lines() : out_(open_memstream(&buf_, &size_)) { output::SetOutput(out_); }
  // The output is detached before the stream closes, and free comes last: fclose may still write
  // to the buffer, which the caller has to free afterwards.
  ~Lines() {
    output::SetOutput(nullptr);
    std::fclose(out_);
    std::free(buf_);
  }
  std::string Text() {
    // open_memstream brings buf_ and size_ up to date only on a flush or close.
    std::fflush(out_);
    std::string s(buf_, size_);
    return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
  }

 private:
  // This and size_ are declared before out_ so that their initialisers run before open_memstream
  // is given their addresses; the other way round they would reset what it may have stored.
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* out_;
};

Json Event(const char* field, const char* type, const std::string& result) {
  return {{field, {{"__typename", type}, {"result", result}}}};
}

TEST(BuildEvents, InfoLinesShowTheirStreamThenTheirStatusWhenVerbose) {
  // The doubled backslashes keep \n as a JSON escape inside the texts, while the real CR LF pairs
  // part the lines: three lines and an empty part.
  const std::string result =
      "{\"stream\":\"Step 1/3\\n\"}\r\n{\"status\":\"Pulling\"}\r\n{\"stream\":\"\\n\"}\r\n";
  for (bool verbose : {true, false}) {
    Lines lines;
    output::Task task("Building app", 20);
    output::TaskLineWriter writer(task, "Build");
    EXPECT_FALSE(
        handleBuildEvent(writer, Event("buildEvents", "BuildEventInfo", result), {}, verbose));
    EXPECT_FALSE(
        handleBuildEvent(writer, Event("buildEvents", "BuildEventSuccess", "x"), {}, verbose));
    // A lone line break is an empty line; the empty part after the last CR LF shows nothing.
    EXPECT_EQ(lines.Text(), verbose ? "\nBuild Step 1/3\nBuild Pulling\nBuild \n" : "");
  }
}

TEST(BuildEvents, AFailureIsShownAsItStandsAndEndsTheStream) {
  Lines lines;
  output::Task task("Building app", 20);
  output::TaskLineWriter writer(task, "Build");
  // verbose is false here, and the text still has to appear.
  base::Error err =
      handleBuildEvent(writer, Event("buildEvents", "BuildEventFailure", "no \"x\""), {}, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "no \"x\"");
  EXPECT_TRUE(base::Is(err, ErrBuildEventFailure));
  EXPECT_EQ(lines.Text(), "\nBuild no \"x\"\n");

  // Errors of the call and undecodable events are the stream's errors.
  base::Error given = base::Error::New("given");
  EXPECT_TRUE(handleBuildEvent(writer, nullptr, given, true).same_as(given));
  EXPECT_TRUE(handleBuildEvent(writer, Json{{"buildEvents", {{"result", 3}}}}, {}, true));
}

TEST(DeployEvents, InfoShowsStreamTextsAndResultsTheirStreamAndStatus) {
  Lines lines;
  output::Task task("Deploying app", 20);
  output::TaskLineWriter writer(task, "Deploy");
  EXPECT_FALSE(handleDeployEvent(
      writer, Event("deployEvents", "BuildEventInfo", "{\"stream\":\" up \",\"status\":\"s\"}"), {},
      true));
  EXPECT_FALSE(handleDeployEvent(
      writer, Event("deployEvents", "BuildEventSuccess", "{\"status\":\"RUNNING\"}"), {}, true));
  base::Error failed = handleDeployEvent(
      writer, Event("deployEvents", "BuildEventFailure", "{\"status\":\"crashed\"}"), {}, true);
  EXPECT_TRUE(base::Is(failed, ErrBuildEventFailure));
  EXPECT_EQ(lines.Text(), "\nDeploy up\nDeploy RUNNING\nDeploy crashed\n");
}

TEST(RetryOnce, TheFirstErrorIsRetriedTheSecondEndsAndAFailureEndsAtOnce) {
  Lines lines;
  auto handler = retryOnce();
  base::Error first = base::Error::New("one");
  base::Error second = base::Error::New("two");
  EXPECT_FALSE(handler(first));
  EXPECT_TRUE(handler(second).same_as(second));
  EXPECT_EQ(lines.Text(),
            "Error occurred listening for deploy logs.\nError: one\nRetrying...\n"
            "Error occurred listening for deploy logs. This does not mean that you app will be "
            "unavailable.\nFirst error: one\nSecond error: two\n");

  // A new handler, since the first has spent its retry; a failure comes back as the same error on
  // the first call.
  auto fresh = retryOnce();
  base::Error failure = base::Error::Wrap("build failed", ErrBuildEventFailure);
  EXPECT_TRUE(fresh(failure).same_as(failure));
}

}  // namespace
}  // namespace quorvel::cmd::legacy::push
