/*
 * Compares the output functions byte for byte with expected texts, colour sequences included.
 * Capture points the module's output at a memory stream while a function runs and then returns
 * what was written. Most messages are rows of one table in ExactBytes, while the login notice, the
 * feedback invitation and the progress lines need their own setup. The output stream and the
 * random source are global state of the module, so each test that changes them puts them back.
 */
#include "internal/output/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "cli/command.h"

namespace quorvel::output {
namespace {

// Everything written by fn, as bytes.
std::string Capture(const std::function<void()>& fn) {
  // open_memstream allocates this buffer and may move it as it grows, so pointer and length are
  // valid only after a flush or close. The caller of open_memstream has to free it.
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  SetOutput(f);
  fn();
  // The output goes back to standard output before the stream is closed, so that Out() does not
  // return a closed stream afterwards.
  SetOutput(nullptr);
  fclose(f);
  // Copied with its length after fclose and before free, so the result does not depend on the
  // buffer.
  std::string out(buf, len);
  free(buf);
  return out;
}

// Strings instead of the plain arrays, because two character arrays cannot be joined with +.
// kCross below uses RD and R, which works because globals of one source file are initialised in
// the order they are written.
const std::string R = RESET, RD = RED, G = GREEN, Y = YELLOW, C = BOLDCYAN, D = DIM;
const std::string kCross = RD + "✕" + R + " ";

// The functions are stored in the table and run only inside Capture. An empty details text still
// gives the YELLOW and RESET pair but no line break of its own, whereas "a" and "a\n" both end in
// exactly one.
TEST(Output, ExactBytes) {
  struct Case {
    const char* name;
    std::function<void()> fn;
    std::string want;
  };
  // The text holds a bare percent sign and a %s, so it would come out changed if an error text
  // were ever filled as a template. The lambda that uses it captures by reference, and err lives
  // until the loop has ended.
  const base::Error err = base::Error::New("boom 100% %s");
  const Case cases[] = {
      {"error with empty details", [] { PrintError("Error: %s", "", "bad thing"); },
       kCross + RD + "Error: bad thing" + R + "\n" + Y + R},
      {"details get a line break", [] { PrintError("H", "a"); },
       kCross + RD + "H" + R + "\n" + Y + "a\n" + R},
      {"details keep their line break", [] { PrintError("H", "a\n"); },
       kCross + RD + "H" + R + "\n" + Y + "a\n" + R},
      {"error text is never a template", [&] { PrintErrorDetails("Failed %s", err, "x"); },
       kCross + RD + "Failed x" + R + "\n" + Y + "Details: boom 100% %s\n" + R},
      {"peer text cannot steer the terminal",
       [] {
         PrintErrorDetails("Failed %s", base::Error::New("a\x1b[2J\rb\nc"), "\x1b]52;c;eA==\a");
       },
       kCross + RD + "Failed \\x1b]52;c;eA==\\a" + R + "\n" + Y + "Details: a\\x1b[2J\\rb\\nc\n" +
           R},
      {"success arguments escaped", [] { PrintlnOK("at: %s", "\rhttps://evil\x1b[32m"); },
       G + G + "✓" + R + R + " at: \\rhttps://evil\\x1b[32m\n"},
      {"text arguments escaped", [] { PrintTextf("url: %s\n", "\x07x\x01"); }, "url: \\ax\\x01\n"},
      {"argument percent signs stay", [] { PrintError("Error: %s", "", "50% of %d"); },
       kCross + RD + "Error: 50% of %d" + R + "\n" + Y + R},
      {"unknown error", [&] { PrintUnknownError(base::Error::New("e")); },
       kCross + RD + "Sorry! An unexpected error occurred." + R + "\n" + Y + "Details: e\n" + R},
      {"not initialized, current dir", [] { PrintErrorAppNotInitialized("."); },
       kCross + RD + "The current directory is not a quorvel app" + R + "\n" + Y +
           "Run \"quorvel init\" to initialize a quorvel app in the current directory.\n" + R},
      {"not initialized, empty", [] { PrintErrorAppNotInitialized(""); },
       kCross + RD + "The current directory is not a quorvel app" + R + "\n" + Y +
           "Run \"quorvel init\" to initialize a quorvel app in the current directory.\n" + R},
      {"not initialized, named dir", [] { PrintErrorAppNotInitialized("x%d"); },
       kCross + RD + "The selected directory \"x%d\" is not a quorvel app" + R + "\n" + Y +
           "Run \"quorvel init x%d\" to initialize a quorvel app.\n" + R},
      {"login", [] { PrintErrorLogin(); },
       kCross + RD + "Command requires login." + R + "\n" + Y +
           "Use \"quorvel login\" to login or sign up.\n" + R},
      {"invalid app slug", [] { PrintErrorInvalidAppSlug("Bad \"x\""); },
       kCross + RD + "Invalid app \"Bad \\\"x\\\"\"." + R + "\n" + Y +
           "Must contain only lower-case alphanumerical characters and dashes.\n" + R},
      {"invalid organization slug", [] { PrintErrorInvalidOrganizationSlug("O"); },
       kCross + RD + "Invalid organization \"O\"." + R + "\n" + Y +
           "Must contain only lower-case alphanumerical characters and dashes.\n" + R},
      {"missing app slug", [] { PrintErrorMissingAppSlug(); },
       kCross + RD + "Missing app slug." + R + "\n" + Y +
           "An app slug must be given as either a command flag, or in the \"deploy\" section of "
           "the app manifest.\n" +
           R},
      {"missing organization slug", [] { PrintErrorMissingOrganizationSlug(); },
       kCross + RD + "Missing organization identifier." + R + "\n" + Y +
           "An organization identifier must be given as either a command flag, or in the "
           "\"deploy\" section of the app manifest.\n" +
           R},
      {"toml error", [] { PrintManifestTOMLError(base::Error::New("toml: line 1: bad")); },
       "There is a an error in your \"quorvel.toml\" manifest.\ntoml: line 1: bad\n"},
      {"not a toml error", [] { PrintManifestTOMLError(base::Error::New("toml line 1")); }, ""},
      {"ok line", [] { PrintlnOK("Deployed %s", "app"); }, G + G + "✓" + R + R + " Deployed app\n"},
      {"highlight", [] { std::fputs(Highlight("x").c_str(), Out()); }, C + "x" + R},
      {"notify", [] { Notify("T %s", "body", "1"); }, C + "T 1" + R + "\nbody\n"},
      {"moved", [] { NotifyCmdMoved("quorvel push", "quorvel legacy push"); },
       C + "Please note that the command \"quorvel push\" has moved to \"quorvel legacy push\"" +
           R + "\n" + D +
           "A new set of commands related to apps in organizations have been promoted as \nthe "
           "default commands, and previous commands have been moved to the \"legacy\" namespace." +
           R + "\n\nSee https://quorvel.com/docs/cli#legacy-commands for more information.\n"},
      {"changed", [] { NotifyCmdChanged("a", "b"); },
       C +
           "Please note that the command \"a\" has changed, and the original command is moved to "
           "\"b\"" +
           R + "\n" + D +
           "A new set of commands related to apps in organizations have been promoted as \nthe "
           "default commands, and previous commands have been moved to the \"legacy\" namespace." +
           R + "\n\nSee https://quorvel.com/docs/cli#legacy-commands for more information.\n"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(Capture(c.fn), c.want) << c.name;
}

// Needs a real command tree, because the message shows the path from the root. The use text of the
// child also names an argument, "[app-dir]", which must not appear in the path.
TEST(Output, LoginForCommand) {
  cli::Command root, deploy;
  root.use = "quorvel";
  deploy.use = "deploy [app-dir]";
  root.AddCommand(deploy);
  EXPECT_EQ(Capture([&] { PrintErrorLoginForCommand(deploy); }),
            "The command " + C + "quorvel deploy" + R + " can only be used when logged in. ✋\n" +
                "Use " + C + "quorvel login" + R + " to enable this command. 🌠\n");
}

// The injected source makes the draw certain and tests both sides of the bound: 0.1 is already too
// high and prints nothing, while 0.0999 prints the invitation followed by an empty line.
TEST(Output, FeedbackInvitationWithProbabilityOneTenth) {
  SetRandomSource([] { return 0.1; });
  EXPECT_EQ(Capture(NotifyFeedbackMaybe), "");
  SetRandomSource([] { return 0.0999; });
  EXPECT_EQ(Capture(NotifyFeedbackMaybe),
            C + "Thank you for using Quorvel!" + R + "\n" +
                "Quorvel is still in development and as such, we are very open to hearing your\n"
                "feedback. If you experience issues or have improvement suggestions, please\n"
                "visit: " +
                BLUE + "https://quorvel.com/app/feedback" + R + "\n\n");
  // An empty function brings back the built-in generator, so later tests do not inherit the fixed
  // draw.
  SetRandomSource(nullptr);
}

// Covers the ways a progress line can end: overwritten in place, written anew after added lines,
// and with a message longer than the line.
TEST(Output, ProgressLines) {
  const std::string msg20 = "twenty bytes message";
  // The expected number of dots rests on this length: the line is filled to 80 bytes, so 20 bytes
  // of message leave 60 dots.
  ASSERT_EQ(msg20.size(), 20u);
  const std::string dots60 = D + std::string(60, '.') + R;
  // Nothing is added between start and end, so a carriage return stands before the final line and
  // both lines are the same apart from the symbol and the closing OK.
  EXPECT_EQ(
      Capture([&] { StartTask(msg20).Done(); }),
      "⧖ " + msg20 + dots60 + "\r" + G + "✓" + R + " " + msg20 + dots60 + G + "OK" + R + "\n");
  // The first added line begins with a line break that ends the open line, and the second does
  // not. The final line then has no carriage return.
  EXPECT_EQ(Capture([&] {
              Task t = StartTask(msg20);
              t.AddLine("build", "step 1");
              auto w = NewTaskLineWriter(t, "deploy");
              // The count is 7 because the line break belongs to the input. It also explains the
              // two breaks after "step 2" in the expected text: one is from the input, the other
              // from AddLine.
              EXPECT_EQ(w.Write("step 2\n"), 7u);
              t.Error();
            }),
            "⧖ " + msg20 + dots60 + "\n" + R + D + "build" + R + " step 1\n" + R + D + "deploy" +
                R + " step 2\n\n" + RD + "✕" + R + " " + msg20 + dots60 + RD + "Error" + R + "\n");
  // At 85 bytes the message is over the 80 of the line, so there are no dots and the message is
  // not cut. The DIM and RESET around the empty run of dots are still written.
  const std::string long_msg(85, 'm');
  EXPECT_EQ(
      Capture([&] { StartTask(long_msg).Done(); }),
      "⧖ " + long_msg + D + R + "\r" + G + "✓" + R + " " + long_msg + D + R + G + "OK" + R + "\n");
}

}  // namespace
}  // namespace quorvel::output
