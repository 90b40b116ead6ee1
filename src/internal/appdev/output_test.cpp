/*
 * Compares the bytes that TerminalOutput writes with those expected, escape codes included.
 * Messages are printed through a Captured, whose output goes to a temporary file, and fetched with
 * Take, which waits for the writer thread, then hands over and empties the file. The last two
 * tests write to a pipe that is not being read instead, to see what happens when the queue fills:
 * callers go on, lines are counted as dropped and the stop line still gets through.
 */
#include "internal/appdev/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "testutil/stall.h"

namespace quorvel::appdev {
namespace {

using appdevsession::ParseAppDefinitionError;

// The bytes a TerminalOutput writes, in a temporary file.
class Captured {
 public:
  explicit Captured(term::Profile profile = term::Profile::kTrueColor)
      : file_(std::tmpfile()), out_("app.py", "App", fileno(file_), profile) {}
  ~Captured() { std::fclose(file_); }
  TerminalOutput& out() { return out_; }
  std::string Take() {
    // The writer thread does the writing, so without the flush the file could be read too early.
    EXPECT_TRUE(out_.Flush(std::chrono::seconds(10)));
    int fd = fileno(file_);
    std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    // Empties the file for the next Take. The lseek after it matters as much: the writer uses the
    // same descriptor, and from the old offset its next write would leave a gap of zero bytes in
    // front.
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    ::lseek(fd, 0, SEEK_SET);
    return text;
  }

 private:
  // Declared before out_, whose initialiser takes the descriptor from it.
  std::FILE* file_;
  TerminalOutput out_;
};

// ColorLifecycle #2365DD as a bold true-colour code: 0x23 is 35, 0x65 is 101, 0xDD is 221.
const std::string kLifecycle = "\x1b[1;38;2;35;101;221m";
const std::string kOK = "\x1b[1;38;2;35;221;101m";
const std::string kNotice = "\x1b[38;2;221;170;34m";
const std::string kHeader = "\x1b[1;38;2;255;35;35m";
const std::string kBody = "\x1b[38;2;255;35;35m";
// The bar carries its own colour and reset, so text after it has to set the colour again.
const std::string kBar = "\x1b[38;2;255;35;35m│\x1b[0m";
const std::string kEnd = "\x1b[0m\n";

// One quoted line as it should look: the bar, then the text in its colour. For an empty text no
// colour codes are expected after the bar.
std::string Context(const std::string& text) {
  return kBar + (text.empty() ? "" : kBody + text + "\x1b[0m") + "\n";
}

TEST(TerminalOutputTest, OneLineMessages) {
  // The '%d' would be filled or garbled if an error's text were used as a format.
  const base::Error err = base::Error::New("boom %d");
  struct Case {
    std::function<void(TerminalOutput&)> call;
    std::string want;
  } cases[] = {
      {[](TerminalOutput& o) { o.StartingApp("7001"); },
       kLifecycle + "Starting app.py:App app at http://localhost:7001" + kEnd},
      {[](TerminalOutput& o) { o.StartedApp(); }, kOK + "Started app.py:App" + kEnd},
      {[&](TerminalOutput& o) { o.AppModuleNotFound(err); },
       kHeader + "Could not find app module app.py: boom %d" + kEnd},
      {[](TerminalOutput& o) { o.AwaitingAppChanges(); },
       kLifecycle + "Waiting for changes to 'app.py'..." + kEnd},
      {[&](TerminalOutput& o) { o.ErrorParsingApp(err); },
       kHeader + "An error occurred while reading the app definition of app.py:App: boom %d" +
           kEnd},
      {[&](TerminalOutput& o) { o.ErrorStartingApp(err); },
       kHeader + "Could not start app.py:App: boom %d" + kEnd},
      {[&](TerminalOutput& o) { o.ErrorStartingServer(err); },
       kHeader + "Could not start the development server: boom %d" + kEnd},
      {[&](TerminalOutput& o) { o.ErrorWatchingAppFiles(err); },
       kHeader + "Error watching 'app.py' for changes: boom %d" + kEnd},
      {[](TerminalOutput& o) { o.FileUpdatedRestartingApp(); },
       kNotice + "File 'app.py' changed, restarting app..." + kEnd},
      {[](TerminalOutput& o) { o.ErrorUpdateAddingElement(); },
       kHeader + "Could not update app, error adding elements." + kEnd},
      {[](TerminalOutput& o) { o.ErrorUpdateRemovingElement(); },
       kHeader + "Could not update app, error removing elements." + kEnd},
      {[](TerminalOutput& o) { o.ErrorUpdateUpdatingElement(); },
       kHeader + "Could not update app, error updating elements." + kEnd},
      {[&](TerminalOutput& o) { o.ErrorCreatingAppSession(err); },
       kHeader + "Could not create app session:boom %d" + kEnd},
      // The format ends in a line feed: an empty line follows.
      {[](TerminalOutput& o) { o.ErrorGettingAppOutputStream("stderr"); },
       kHeader + "Could not access stream stderr running app.py:App" + kEnd + "\n"},
      {[](TerminalOutput& o) { o.Stopping(); }, kNotice + "Stopping development server" + kEnd},
  };
  // One Captured serves all cases: Take empties the file, so each comparison sees a single
  // message.
  Captured c;
  for (const Case& tc : cases) {
    tc.call(c.out());
    EXPECT_EQ(c.Take(), tc.want);
  }
}

TEST(TerminalOutputTest, ErrorReadingAppQuotesTheOutputLineByLine) {
  Captured c;
  // The output ends in a line feed, so a third, empty line is quoted after the two with text; the
  // '%s' has to come through unchanged.
  c.out().ErrorReadingApp("Traceback %s\n  line 2\n", base::Error::New("exit status 1"));
  EXPECT_EQ(c.Take(),
            kHeader +
                "An error occurred while reading the app definition of app.py:App: exit "
                "status 1" +
                kEnd + kBody + "This could be due to a bug in the quorvel app engine." + kEnd +
                kBody + "The following error message was produced, while reading the app:" + kEnd +
                Context("Traceback %s") + Context("  line 2") + Context(""));
}

TEST(TerminalOutputTest, ErrorLoadingAppShowsTheFirstErrorPresent) {
  Captured c;
  c.out().ErrorLoadingApp({});
  EXPECT_EQ(c.Take(), "");

  // Two errors at once: only the missing module is shown, and no trace of the syntax error.
  ParseAppDefinitionError both;
  both.ModuleNotFound = appdevsession::AppModuleNotFoundError{"numpy"};
  both.Syntax = appdevsession::AppSyntaxError{"bad", "x", {1, 2}};
  c.out().ErrorLoadingApp(both);
  EXPECT_EQ(c.Take(), kHeader + "The module 'numpy' imported in your python code was not found" +
                          kEnd + kNotice + "Common reasons for this include:" + kEnd + kNotice +
                          " * Some of your external dependencies have not been installed" + kEnd +
                          kNotice + " * You have not activated the correct virtual environment" +
                          kEnd + kNotice + " * Or there might be an error in your import" + kEnd);

  ParseAppDefinitionError not_found;
  not_found.AppNotFound = appdevsession::AppNotFoundError{"Appx", {"First", "Second"}};
  // Set as well, and still ignored after FoundApps is cleared below: an AppNotFound without names
  // is still the error shown.
  not_found.Unknown = appdevsession::AppUnknownError{"E", "t"};
  c.out().ErrorLoadingApp(not_found);
  EXPECT_EQ(c.Take(), kHeader + "The app 'Appx' was not found in the specified module 'app.py'" +
                          kEnd + kNotice + "The following apps were found in the module" + kEnd +
                          kNotice + " * First" + kEnd + kNotice + " * Second" + kEnd);

  not_found.AppNotFound->FoundApps.clear();
  c.out().ErrorLoadingApp(not_found);
  EXPECT_EQ(
      c.Take(),
      kHeader + "The app 'Appx' was not found in the specified module 'app.py'" + kEnd + kNotice +
          "We found no defined apps in that module, are you sure it is the correct one?" + kEnd);

  ParseAppDefinitionError syntax;
  syntax.Syntax = appdevsession::AppSyntaxError{"invalid %s syntax", "x = = 1\n    ^", {4, 0}};
  c.out().ErrorLoadingApp(syntax);
  EXPECT_EQ(c.Take(), kHeader +
                          "A syntax error occurred, loading your app module 'app.py': invalid %s "
                          "syntax" +
                          kEnd + kBody +
                          "The error occurred in \"app.py\", line 4, column 0:" + kEnd +
                          // One block: the bar beside each line, the lines not padded.
                          kBar + kBody + "x = = 1\x1b[0m\n" + kBar + kBody + "    ^" + kEnd);

  ParseAppDefinitionError unknown;
  unknown.Unknown = appdevsession::AppUnknownError{"KeyError", "Traceback:\n  %v"};
  c.out().ErrorLoadingApp(unknown);
  EXPECT_EQ(c.Take(),
            kHeader + "An unhandled exception of type 'KeyError' was raised loading 'app.py'" +
                kEnd + kBar + kBody + "Traceback:\x1b[0m\n" + kBar + kBody + "  %v" + kEnd);
}

// A traceback of megabytes: its start and end in their style, and between
// them a notice that starts from no style.
TEST(TerminalOutputTest, AMessageTooLongShowsItsStartAndEnd) {
  Captured c;
  std::string traceback;
  // About 2.8 MB before styling, at 24 to 28 bytes a line, more than ten times the 256 KiB shown
  // whole.
  for (int i = 0; i < 100000; ++i)
    traceback += "  File \"app.py\", line " + std::to_string(i) + "\n";
  ParseAppDefinitionError unknown;
  unknown.Unknown = appdevsession::AppUnknownError{"KeyError", traceback + "KeyError: 'x'"};
  c.out().ErrorLoadingApp(unknown);
  const std::string text = c.Take();
  EXPECT_EQ(text.rfind(kHeader + "An unhandled exception of type 'KeyError' was raised loading " +
                           "'app.py'" + kEnd + kBar + kBody + "  File \"app.py\", line 0\x1b[0m\n",
                       0),
            0u);
  EXPECT_TRUE(text.ends_with(kBar + kBody + "KeyError: 'x'" + kEnd));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex("\n\x1b\\[0m" + std::string("\x1b\\[38;2;221;170;34m") +
                                           "\\.\\.\\. (\\d+) lines \\(\\d+ bytes\\) left out: a "
                                           "message over 256 KiB shows only its start and end"
                                           "\x1b\\[0m\n")));
  // With its colour codes a line takes about 73 bytes, so 262144 bytes hold some 3600 of the
  // 100000 and over 96000 are cut; 90000 leaves a margin.
  EXPECT_GT(std::stoul(m[1]), 90000u);
  // The notice comes on top of the limit; 200 bytes leave room for it.
  EXPECT_LE(text.size(), kMaxTerminalMessage + 200);
}

TEST(TerminalOutputTest, AppLogLineKeepsTheAppsBytesAndNothingFollowsTheStop) {
  Captured c;
  // The app's own red and its '%s' have to pass untouched: the line is neither styled nor
  // formatted.
  c.out().PrintAppLogLine("\x1b[31mred\x1b[0m 100%s");
  EXPECT_EQ(c.Take(), "\x1b[2mapp.py:App\x1b[0m│\x1b[31mred\x1b[0m 100%s\n");
  Captured plain(term::Profile::kAscii);
  plain.out().PrintAppLogLine("hello");
  plain.out().Stopping();
  // Nothing after the stop line: not the app's last lines, not a reader's
  // failure, not the wait for changes.
  plain.out().PrintAppLogLine("late");
  plain.out().ErrorReadingApp("", base::Error::New("signal: killed"));
  plain.out().AwaitingAppChanges();
  plain.out().Stopping();
  EXPECT_EQ(plain.Take(), "app.py:App│hello\nStopping development server\n");
}

TEST(TerminalOutputTest, ConcurrentCallsWriteWholeLines) {
  Captured c(term::Profile::kAscii);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 200; ++i) {
        c.out().PrintAppLogLine("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  // All 800 lines are queued once the threads have ended, so the flush in Take covers them.
  for (std::thread& t : threads) t.join();
  std::istringstream lines(c.Take());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(line.starts_with("app.py:App│thread ")) << line;
    // Searching from index 1 skips the line's own prefix; a second one would mean two messages ran
    // together.
    EXPECT_EQ(line.find("app.py", 1), std::string::npos) << line;
  }
  EXPECT_EQ(count, 800);
}

using testutil::ReturnsSoon;
using testutil::StalledPipe;

TEST(TerminalOutputTest, AnUnreadTerminalNeverHoldsTheCallerAndDropsLinesWithACount) {
  StalledPipe pipe;
  TerminalOutput out("app.py", "App", pipe.fds[1], term::Profile::kAscii);
  const std::string line(1000, 'x');
  constexpr int kLines = 5000;  // some 5 MB, five times the queue
  // Each message takes 1014 bytes (10 for the name, 3 for the bar, 1000 and a line feed), so the
  // queue of 1048576 has long been full when the loop ends. The calls still have to return.
  EXPECT_TRUE(ReturnsSoon([&] {
    for (int i = 0; i < kLines; ++i) out.PrintAppLogLine(line);
  }));
  EXPECT_FALSE(out.Flush(std::chrono::milliseconds(50)));

  // The reader comes back: what waited goes out, then the count of what was
  // dropped comes before the next line.
  std::string text = pipe.ReadAvailable();
  out.PrintAppLogLine("after");
  ASSERT_TRUE(out.Flush(std::chrono::seconds(10)));
  text += pipe.ReadAvailable();
  std::smatch m;
  // The '$' ties the match to the end, so the notice has to stand right before the last line. The
  // group holds the count.
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex("\n(\\d+) lines of output were dropped: the terminal did not keep up\n"
                 "app\\.py:App│after\n$")))
      << text.substr(text.size() - std::min<size_t>(text.size(), 200));
  // The match took the line feed that ended the last kept line; it is put back here.
  const std::string kept = m.prefix().str() + "\n";
  size_t relayed = 0;
  std::istringstream lines(kept);
  for (std::string l; std::getline(lines, l); ++relayed) ASSERT_EQ(l, "app.py:App│" + line);
  EXPECT_GT(relayed, 0u);
  // Lines that reached the pipe no longer count against the queue, hence the extra 65536. The
  // bound comes to about 1100 lines of the 5000.
  EXPECT_LE(relayed * (line.size() + 12), kMaxTerminalQueue + 65536);
  // Lines are either relayed or counted, none lost silently; "after" is in neither number.
  EXPECT_EQ(relayed + std::stoul(m[1]), static_cast<size_t>(kLines));
}

TEST(TerminalOutputTest, TheStopLineIsQueuedWhenTheQueueIsFullAndTheEndDoesNotWaitForTheTerminal) {
  StalledPipe pipe;
  // On the heap, so that reset() can run the destructor inside the timed call below.
  auto out = std::make_unique<TerminalOutput>("app.py", "App", pipe.fds[1], term::Profile::kAscii);
  const std::string line(1000, 'y');
  // Some 3 MB, about three times the queue, so it is full when Stopping is called.
  for (int i = 0; i < 3000; ++i) out->PrintAppLogLine(line);
  out->Stopping();
  out->PrintAppLogLine("late");
  // The writer is held in a write the whole time: the end breaks it.
  EXPECT_TRUE(ReturnsSoon([&] { out.reset(); }));

  // The stop line was queued last, after the notice of what was dropped.
  StalledPipe again;
  TerminalOutput read_out("app.py", "App", again.fds[1], term::Profile::kAscii);
  std::string text;
  // This thread prints and ends before the first read, so that the queue overflows just as above.
  std::thread reader([&] {
    for (int i = 0; i < 3000; ++i) read_out.PrintAppLogLine(line);
    read_out.Stopping();
  });
  reader.join();
  for (std::string got; !(got = again.ReadAvailable()).empty();) text += got;
  // The stop line is the very last text, after the count, though the queue had overflowed when it
  // was added.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\n\\d+ lines of output were dropped: the terminal did not keep up\n"
                       "Stopping development server\n$")))
      << text.substr(text.size() - std::min<size_t>(text.size(), 200));
}

}  // namespace
}  // namespace quorvel::appdev
