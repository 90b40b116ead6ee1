/*
 * Runs questions in a child process on a pseudo-terminal and checks the stored answer as well as
 * the mode the terminal is left in. The usual course is to wait until the question is drawn, send
 * key bytes, and compare the text the child writes to its report descriptor. Waiting first matters
 * most for signals, since the handlers are in place by the time the question shows. Cases that
 * need no terminal call Ask, AskOne or Store in the test process itself.
 */
#include "prompt/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/interrupt.h"
#include "testutil/pty.h"

namespace prompt {
namespace {

using testutil::PtyChild;

// The negation uses up the result of write, which a bare cast to void does not do for compilers
// that warn about ignored results.
void Report(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }

// The child asks one question into a text and reports "ok:<answer>" or
// "error:<text>", and whether the terminal was cooked again afterwards.
std::function<int(int)> AskText(Question q) {
  return [q](int report) {
    std::string answer;
    // The field takes its name from the question, so the lookup succeeds whatever the question is
    // called.
    auto r = Ask({q}, {{q.name, &answer}});
    // The mode is read after Ask has returned. A terminal left raw adds " RAW" to the report, so
    // each comparison with a plain "ok:" text checks the restoration too.
    struct termios t{};
    tcgetattr(0, &t);
    bool cooked = (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    Report(report, (r ? "ok:" + answer : "error:" + r.error().text()) + (cooked ? "" : " RAW"));
    return 0;
  };
}

Question Text(std::string message, std::string def = "", Suggester suggest = nullptr) {
  return {"A", Input{std::move(message), std::move(def), std::move(suggest)}, nullptr, nullptr};
}

TEST(Prompt, TypingAndEditing) {
  // A hex escape swallows every hex digit after it, so a key code must be followed by some other
  // character, as in "\x15ok", or the literal has to be split.
  struct Case {
    std::string def, keys, want;
  } cases[] = {
      {"main.py", "\r", "ok:main.py"},          // Enter takes the default
      {"main.py", "app.py\r", "ok:app.py"},     // typing replaces it
      {"", "añ\x7f\r", "ok:a"},                 // backspace removes a two-byte character
      {"", "日本\x7f\r", "ok:日"},              // and a wide one
      {"", "ac\x1b[Db\r", "ok:abc"},            // left arrow, insert
      {"", "ñb\x1b[D\x1b[D\x1b[3~\r", "ok:b"},  // delete under the cursor
      {"", "xyz\x15ok\r", "ok:ok"},             // Ctrl-U clears the line
      {"d", "x\x7f\r", "ok:d"},                 // nothing typed in the end: the default
  };
  for (const Case& c : cases) {
    PtyChild child(AskText(Text("Your answer:", c.def)));
    child.Expect("Your answer:");
    child.Send(c.keys);
    EXPECT_EQ(child.Report(), c.want) << c.keys;
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST(Prompt, WideCharactersMoveTheCursorByTheirWidth) {
  PtyChild child(AskText(Text("Q:")));
  child.Expect("Q:");
  child.Send("日");
  // The cursor is put back after the redraw at the prompt's width plus two cells.
  std::string drawn = child.Expect("日");
  drawn += child.Expect("\x1b[");
  child.Send("\r");
  EXPECT_EQ(child.Report(), "ok:日");
  // Counting characters instead of cells would move the cursor by 6, and counting UTF-8 bytes by
  // 8.
  const std::string& screen = child.screen();
  // "? Q: " is 5 cells, the character 2 more.
  EXPECT_NE(screen.find("\x1b[7C"), std::string::npos) << screen;
}

TEST(Prompt, TabCompletion) {
  // Candidates come back in list order, which the cases rely on: "ap" gives app/, apple.py and
  // apricot.py. Their common beginning is "ap" itself, so the first Tab adds nothing, the second
  // takes app/, and the fourth reaches apricot.py.
  Suggester suggest = [](const std::string& typed) -> std::vector<std::string> {
    std::vector<std::string> all = {"app/", "apple.py", "apricot.py", "main.py"};
    std::vector<std::string> out;
    for (const auto& s : all) {
      if (s.starts_with(typed)) out.push_back(s);
    }
    return out;
  };
  struct Case {
    std::string keys, want;
  } cases[] = {
      {"m\t\r", "ok:main.py"},  // one candidate is taken
      {"app\t\r", "ok:app"},    // two: their common beginning only
      {"apr\t.\x7f\r", "ok:apricot.py"},
      {"ap\t\t\r", "ok:app/"},  // the second Tab steps to the first candidate
      {"ap\t\t\t\t\r", "ok:apricot.py"},
      {"zz\t\r", "ok:zz"},  // none: nothing changes
  };
  for (const Case& c : cases) {
    PtyChild child(AskText(Text("File:", "", suggest)));
    child.Expect("File:");
    child.Send(c.keys);
    EXPECT_EQ(child.Report(), c.want) << c.keys;
    child.Wait();
  }
  // Several candidates are listed below the line.
  PtyChild child(AskText(Text("File:", "", suggest)));
  child.Expect("File:");
  // One Tab lists the candidates without choosing one, so the answer is still the typed "ap".
  child.Send("ap\t");
  child.Expect("apricot.py");
  child.Send("\r");
  EXPECT_EQ(child.Report(), "ok:ap");
}

TEST(Prompt, FailedValidationShowsItsMessageAndAsksAgain) {
  Question q = Text("Name:");
  // Validation has to see the text as typed. Were the transform applied first, an empty answer
  // would arrive as "<>" and Required would not refuse it.
  q.validate = [](const Answer& a) -> base::Expected<void> {
    BASE_TRY(Required(a));
    if (AnswerText(a).find('!') != std::string_view::npos) return base::Fail("no exclamations");
    return {};
  };
  q.transform = [](const Answer& a) -> Answer { return "<" + std::string(AnswerText(a)) + ">"; };
  PtyChild child(AskText(q));
  child.Expect("Name:");
  child.Send("\r");
  child.Expect("value is required");
  child.Send("hi!\r");
  child.Expect("no exclamations");
  // The refused text stays in the line, so one backspace turns "hi!" into "hi".
  child.Send("\x7f\r");
  EXPECT_EQ(child.Report(), "ok:<hi>");
}

TEST(Prompt, SelectWithArrowsAndJK) {
  // With the options counted from 0, "jjk" goes 1, 2, 1 and ends on Dash. A default that is not
  // among the options falls back to the first.
  struct Case {
    std::string def, keys, want;
  } cases[] = {
      {"", "\r", "ok:Streamlit"},               // the first option is the default
      {"", "\x1b[B\x1b[B\r", "ok:Marimo"},      // down twice
      {"", "jjk\r", "ok:Dash"},                 // j and k
      {"", "\x1b[A\r", "ok:Dockerfile"},        // up from the first wraps around
      {"Marimo", "\x1bOB\r", "ok:Dockerfile"},  // starts at the default; application-mode arrow
      {"Unknown", "\r", "ok:Streamlit"},
  };
  for (const Case& c : cases) {
    Question q{"A", Select{"Pick one:", {"Streamlit", "Dash", "Marimo", "Dockerfile"}, c.def},
               nullptr, nullptr};
    PtyChild child(AskText(q));
    // The last option is awaited, so the whole list is drawn before the keys are sent.
    child.Expect("Dockerfile");
    child.Send(c.keys);
    EXPECT_EQ(child.Report(), c.want) << c.keys;
    child.Wait();
  }
}

TEST(Prompt, ConfirmDefaultsAndAnswers) {
  struct Case {
    bool def;
    std::string keys, want;
  } cases[] = {
      {true, "\r", "yes"},  {false, "\r", "no"},     {false, "y\r", "yes"},
      {true, "No\r", "no"}, {false, "YES\r", "yes"}, {true, "maybe\x15n\r", "no"},
  };
  for (const Case& c : cases) {
    PtyChild child([&](int report) {
      // Starts as the opposite of the default, so an Enter that stored nothing would be reported
      // as the wrong word.
      bool answer = !c.def;
      auto r = AskOne(Confirm{"Go on?", c.def}, &answer);
      Report(report, r ? (answer ? "yes" : "no") : r.error().text());
      return 0;
    });
    child.Expect(c.def ? "(Y/n)" : "(y/N)");
    child.Send(c.keys);
    EXPECT_EQ(child.Report(), c.want) << c.keys;
    child.Wait();
  }
  // A word that is neither is refused with a message.
  PtyChild child([&](int report) {
    bool answer = false;
    auto r = AskOne(Confirm{"Go on?", false}, &answer);
    Report(report, r && answer ? "yes" : "other");
    return 0;
  });
  child.Expect("Go on?");
  child.Send("maybe\r");
  child.Expect("answer yes or no");
  // The refused "maybe" is still in the line. Ctrl-U clears it, or the answer would read "maybey".
  child.Send("\x15y\r");
  EXPECT_EQ(child.Report(), "yes");
}

TEST(Prompt, CtrlCAndCtrlDInterruptAndRestoreTheTerminal) {
  for (std::string key : {"\x03", "\x04"}) {
    // Raw mode turns ISIG off, so Ctrl-C arrives as byte 3 and not as SIGINT. ReadKey maps it and
    // byte 4 to the same interrupt key, whatever kind of prompt is open.
    for (const Prompt& p : std::vector<Prompt>{Input{"Q:", "def", nullptr},
                                               Select{"Q:", {"a", "b"}, ""}, Confirm{"Q:", true}}) {
      PtyChild child([&](int report) {
        std::string text;
        bool yes = false;
        // The field must suit the prompt: a yes/no answer is not stored in a string, nor a text in
        // a bool.
        auto r = std::holds_alternative<Confirm>(p) ? AskOne(p, &yes) : AskOne(p, &text);
        struct termios t{};
        tcgetattr(0, &t);
        bool cooked = (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
        Report(report, (r ? "answered" : r.error().text()) + (cooked ? "" : " RAW"));
        // The exit status tells whether the error is ErrInterrupt itself, which the text alone
        // would not prove.
        return base::Is(r.error(), ErrInterrupt) ? 0 : 1;
      });
      child.Expect("Q:");
      EXPECT_FALSE(child.Canonical());
      child.Send(key);
      EXPECT_EQ(child.Report(), "interrupt");
      EXPECT_EQ(child.Wait(), 0);
      EXPECT_TRUE(child.Canonical());
    }
  }
}

TEST(Prompt, TerminatingSignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    PtyChild child(AskText(Text("Q:")));
    // A signal sent before the question shows could arrive before the handlers are installed and
    // end the child by its default action.
    child.Expect("Q:");
    ASSERT_FALSE(child.Canonical());
    kill(child.pid(), sig);
    // The status is 128 plus the signal number: 143 for SIGTERM, 129 for SIGHUP.
    EXPECT_EQ(child.Wait(), 128 + sig);
    EXPECT_TRUE(child.Canonical());
  }
}

// With return_on_signal the question fails, cooked again, and the caller
// raises the signal after its own work.
TEST(Prompt, TerminatingSignalLeftToTheCaller) {
  for (int sig : {SIGTERM, SIGINT}) {
    PtyChild child([](int report) {
      std::string answer;
      Options options;
      options.return_on_signal = true;
      auto r = AskOne(Input{"Q:", "", nullptr}, &answer, options);
      struct termios t{};
      tcgetattr(0, &t);
      bool cooked = (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
      // The signal number is still noted after the question has ended, so SIGTERM gives "ended by
      // a signal 15".
      Report(report, (r ? "answered" : r.error().text()) + (cooked ? "" : " RAW") + " " +
                         std::to_string(base::CaughtInterrupt()));
      // Raising the noted signal ends the child here, so the status expected below is 128 plus its
      // number and not 0.
      base::RaiseCaughtInterrupt();
      return 0;
    });
    child.Expect("Q:");
    kill(child.pid(), sig);
    EXPECT_EQ(child.Report(), "ended by a signal " + std::to_string(sig));
    EXPECT_EQ(child.Wait(), 128 + sig);
  }
}

TEST(Prompt, SuspendAndContinue) {
  PtyChild child(AskText(Text("Q:")), /*job_control=*/true);
  child.Expect("Q:");
  child.Send("ab");
  child.Expect("ab");
  // Ctrl-Z stops the process with the terminal cooked, as a stop request does.
  child.Send("\x1a");
  ASSERT_TRUE(child.WaitStopped());
  EXPECT_TRUE(child.Canonical());
  kill(child.pid(), SIGCONT);
  // Continued: raw again, the line drawn again with what was typed.
  child.Expect("ab");
  EXPECT_FALSE(child.Canonical());
  // A stop from outside takes the same path as Ctrl-Z. This second one also shows that OnStop put
  // its handler back after the first; with the default action still set, the terminal would stay
  // raw while stopped.
  kill(child.pid(), SIGTSTP);
  ASSERT_TRUE(child.WaitStopped());
  EXPECT_TRUE(child.Canonical());
  kill(child.pid(), SIGCONT);
  child.Expect("ab");
  child.Send("c\r");
  EXPECT_EQ(child.Report(), "ok:abc");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Prompt, StandardInputThatIsNoTerminalNeverGetsTheDefault) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  (void)!write(fds[1], "typed\n", 6);
  // A value no answer could give, so a default stored despite the error would show.
  std::string answer = "untouched";
  bool yes = false;
  // The pipe stands in for the input terminal and already holds a line, yet the question must fail
  // without taking that line or the default.
  Options options{fds[0], STDERR_FILENO};
  auto r = Ask({Text("Q:", "default")}, {{"A", &answer}}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "standard input is not a terminal");
  EXPECT_TRUE(base::Is(r.error(), ErrNotTerminal));
  EXPECT_EQ(answer, "untouched");
  EXPECT_FALSE(AskOne(Confirm{"Q?", true}, &yes, options));
  EXPECT_FALSE(yes);
  close(fds[0]);
  close(fds[1]);
}

TEST(Prompt, DrawsOnTheTerminalNotOnRedirectedOutput) {
  PtyChild child([](int report) {
    int out[2];
    if (pipe(out) != 0) return 1;
    // Only descriptor 0 still refers to the terminal, so the question has to find its way there
    // without standard output or standard error.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[1]);
    std::string answer;
    auto r = AskOne(Input{"Where am I drawn?", "", nullptr}, &answer);
    // These are the last write ends of the pipe. With them closed, read returns 0 for an empty
    // pipe instead of blocking, which gives the "|0" in the report.
    close(1);
    close(2);
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    Report(report, (r ? answer : "error") + "|" + std::to_string(n));
    return 0;
  });
  child.Expect("Where am I drawn?");
  child.Send("here\r");
  EXPECT_EQ(child.Report(), "here|0");
}

TEST(Prompt, AskFillsFieldsByName) {
  int64_t port = 0;
  std::string name;
  PtyChild child([&](int report) {
    Question n{"Name", Input{"Name:", "", nullptr}, Required, nullptr};
    Question p{"Port", Input{"Port:", "8000", nullptr}, nullptr, nullptr};
    // The fields are listed in another order than the questions, so matching by position would
    // fail. The child fills its own copies of the variables; the parent learns the values only
    // from the report.
    auto r = Ask({n, p}, {{"Port", &port}, {"Name", &name}});
    Report(report, r ? name + "/" + std::to_string(port) : r.error().text());
    return 0;
  });
  child.Expect("Name:");
  child.Send("app\r");
  child.Expect("Port:");
  // The integer field drops the leading zero, reading the text as decimal.
  child.Send("08080\r");
  EXPECT_EQ(child.Report(), "app/8080");

  // A question without its field is refused before anything is asked.
  auto r = Ask({Question{"Missing", Input{}, nullptr, nullptr}}, {{"Name", &name}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no answer field named \"Missing\"");
}

TEST(Prompt, AnswersTypedAheadAreKeptForTheNextQuestion) {
  // Keys that arrive before a question is open (pasted answers) are its answer.
  std::string name, port;
  PtyChild child([&](int report) {
    Question n{"Name", Input{"Name:", "", nullptr}, nullptr, nullptr};
    Question p{"Port", Input{"Port:", "8000", nullptr}, nullptr, nullptr};
    auto r = Ask({n, p}, {{"Name", &name}, {"Port", &port}});
    Report(report, r ? name + "/" + port : r.error().text());
    return 0;
  });
  child.Expect("Name:");
  // Both answers are sent while the first question is open. The second survives because raw mode
  // is entered with TCSANOW, which does not discard pending input.
  child.Send("app\r08080\r");
  // Lost keys leave the second question open: Enter ends it with its default.
  if (child.Expect("08080").empty()) child.Send("\r");
  EXPECT_EQ(child.Report(), "app/08080");
}

TEST(Prompt, StoreConvertsTextForIntegerFields) {
  int64_t i = 0;
  uint64_t u = 0;
  bool b = false;
  std::string s;
  EXPECT_TRUE(Store(std::string("08000"), &i));
  EXPECT_EQ(i, 8000);
  EXPECT_TRUE(Store(std::string("18446744073709551615"), &u));
  EXPECT_EQ(u, UINT64_MAX);
  // Refused are an empty text, trailing letters, a sign, and the number one past the largest
  // uint64_t.
  for (std::string bad : {"", "80a", "-1", "18446744073709551616"}) {
    EXPECT_FALSE(Store(bad, &u)) << bad;
  }
  // This is 2^63, one more than an int64_t can hold.
  EXPECT_FALSE(Store(std::string("9223372036854775808"), &i));
  EXPECT_FALSE(Store(true, &s));
  EXPECT_FALSE(Store(std::string("yes"), &b));
  EXPECT_TRUE(Store(true, &b));
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace prompt
