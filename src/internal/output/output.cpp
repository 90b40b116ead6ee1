/*
 * Formats what the commands show the user and writes it to one stream, standard output unless
 * SetOutput names another. The template functions of the header end in the V functions here, which
 * join style sequences and fixed text, fill the placeholders with base::SprintfPrintable and pass
 * the result to Write. Text added from an error goes in only after the filling, so its percent
 * signs are not read as placeholders. A Task keeps its progress line open between calls, and its
 * line_added_ flag decides whether the end can overwrite that line.
 */
#include "internal/output/output.h"

#include <cstdio>
#include <random>

#include "cli/command.h"
#include "internal/links/links.h"

namespace quorvel::output {
namespace {

// Null means standard output. The stream is borrowed: whoever set it closes it, and must call
// SetOutput again first.
std::FILE* g_out = nullptr;
std::function<double()> g_random;

// Flushes after each piece because a progress line or a prompt ends without a line break and could
// otherwise stay in the buffer unseen.
void Write(std::string_view s) {
  std::FILE* f = Out();
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

// The parts are views, so temporaries may be passed: they live until the call has copied them.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s.append(p);
  return s;
}

// Built on the first call and kept, so the reference stays valid. NotifyV uses this text as part
// of a template, so a percent sign added here would be read as a placeholder.
const std::string& NotifyCmdMovedBody() {
  static const std::string body = Cat(
      {DIM,
       "A new set of commands related to apps in organizations have been promoted as \n"
       "the default commands, and previous commands have been moved to the \"legacy\" namespace.",
       RESET, "\n\nSee ", links::kSiteURL, "/docs/cli#legacy-commands", " for more information."});
  return body;
}

constexpr char kFeedbackHeader[] = "Thank you for using Quorvel!";
constexpr char kFeedbackBody[] =
    "Quorvel is still in development and as such, we are very open to hearing your\n"
    "feedback. If you experience issues or have improvement suggestions, please\n"
    "visit:";

// Shown text of several lines under a header: each line after the first is
// indented, so that none starts where the tool's own lines start (a peer's
// lines come indented already).
std::string IndentLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (bool first = true;; first = false) {
    // Without a further line break nl is npos and substr takes the rest. For "a\n\nb" the result
    // is "a\n\n  b": the empty line gets no indent, and a line that already has one is not
    // indented twice.
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!first && !line.empty() && !line.starts_with(base::kPeerLineIndent)) {
      out += base::kPeerLineIndent;
    }
    out.append(line);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
}

// Written without filling any placeholder: the text may hold outside text.
void WriteError(std::string_view filled_header, std::string_view details) {
  std::string d(details);
  if (!d.empty() && d.back() != '\n') d += '\n';
  Write(Cat({RED, "✕", RESET, " ", RED, filled_header, RESET, "\n", YELLOW, d, RESET}));
}

}  // namespace

void SetOutput(std::FILE* out) { g_out = out; }
std::FILE* Out() { return g_out ? g_out : stdout; }
void SetRandomSource(std::function<double()> source) { g_random = std::move(source); }

// Header and details are joined before filling, so one argument list serves both, header
// placeholders first. Only arguments are made printable, which leaves the colour sequences of the
// template intact.
void PrintErrorV(std::string_view header, std::string_view details, Args args) {
  std::string d(details);
  if (!d.empty() && d.back() != '\n') d += '\n';
  Write(base::SprintfPrintable(
      Cat({RED, "✕", RESET, " ", RED, header, RESET, "\n", YELLOW, d, RESET}), args));
}

// Only the header is a template here. An error text such as "100% %s" is added after the filling
// and comes out unchanged.
void PrintErrorDetailsV(std::string_view header, const base::Error& err, Args args) {
  WriteError(base::SprintfPrintable(header, args), "Details: " + IndentLines(err.shown()));
}

void PrintText(std::string_view text) { Write(text); }

void PrintTextV(std::string_view format, Args args) { Write(base::SprintfPrintable(format, args)); }

void PrintUnknownError(const base::Error& err) {
  PrintErrorDetails("Sorry! An unexpected error occurred.", err);
}

// The folder is passed twice in the named case because header and details each take one argument.
void PrintErrorAppNotInitialized(std::string_view app_dir) {
  if (app_dir.empty() || app_dir == ".") {
    PrintError("The current directory is not a quorvel app",
               "Run \"quorvel init\" to initialize a quorvel app in the current directory.");
  } else {
    PrintError("The selected directory \"%s\" is not a quorvel app",
               "Run \"quorvel init %s\" to initialize a quorvel app.", app_dir, app_dir);
  }
}

void PrintErrorLogin() {
  PrintError("Command requires login.", "Use \"quorvel login\" to login or sign up.\n");
}

// Joined without a template, so a percent sign in the command path is printed as it stands.
void PrintErrorLoginForCommand(const cli::Command& command) {
  Write(Cat({"The command ", Highlight(command.CommandPath()), " can only be used when logged in.",
             " ✋", "\n", "Use ", Highlight("quorvel login"), " to enable this command.", " 🌠",
             "\n"}));
}

// Prints only for texts that begin with "toml:", such as syntax and type errors of the manifest.
// For other errors, such as a file that cannot be opened, it stays silent and the caller has to
// report them.
void PrintManifestTOMLError(const base::Error& err) {
  if (!err.text().starts_with("toml:")) return;
  Write(Cat({"There is a an error in your \"quorvel.toml\" manifest.\n", err.text(), "\n"}));
}

// %q adds the quotes and escapes those inside: Bad "x" is shown as "Bad \"x\"".
void PrintErrorInvalidAppSlug(std::string_view slug) {
  PrintError("Invalid app %q.",
             "Must contain only lower-case alphanumerical characters and dashes.", slug);
}

void PrintErrorInvalidOrganizationSlug(std::string_view slug) {
  PrintError("Invalid organization %q.",
             "Must contain only lower-case alphanumerical characters and dashes.", slug);
}

void PrintErrorMissingAppSlug() {
  PrintError("Missing app slug.",
             "An app slug must be given as either a command flag, or in the \"deploy\" section of "
             "the app manifest.");
}

void PrintErrorMissingOrganizationSlug() {
  PrintError("Missing organization identifier.",
             "An organization identifier must be given as either a command flag, or in the "
             "\"deploy\" section of the app manifest.");
}

void PrintlnOKV(std::string_view format, Args args) {
  Write(base::SprintfPrintable(Cat({GREEN, GREEN, "✓", RESET, RESET, " ", format, "\n"}), args));
}

void Print(std::string_view text) { Write(text); }

term::Table NewTable(std::vector<std::string> headers) {
  // The styles are static because the style function uses them without capturing, and it may run
  // after this function has returned.
  static const term::Style border = term::Style().Foreground("8");
  static const term::Style header = term::Style()
                                        .SetBorder(term::NormalBorder(), false, false, true, false)
                                        .Foreground("2")
                                        .Padding(0, 1, 0, 1);
  static const term::Style row = term::Style().Padding(0, 1, 0, 1);
  term::Table table;
  table.SetBorder(term::NormalBorder())
      .BorderStyle(border)
      .RowSeparators(true)
      .Headers(std::move(headers))
      .StyleFunc([](int r, int) { return r == 0 ? header : row; });
  return table;
}

// Line by line, so that what is held is the table's cells and one line.
void PrintTable(const term::Table& table) {
  std::FILE* f = Out();
  // Each line arrives without its break, which the callback adds. The lines bypass Write, so the
  // single flush at the end covers the whole table.
  table.Write(term::DetectProfile(fileno(f)), [f](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
  });
  std::fflush(f);
}

std::string Highlight(std::string_view text) { return Cat({BOLDCYAN, text, RESET}); }

void NotifyV(std::string_view title, std::string_view body, Args args) {
  Write(base::SprintfPrintable(Cat({BOLDCYAN, title, RESET, "\n", body, "\n"}), args));
}

void NotifyCmdMoved(std::string_view old_cmd, std::string_view new_cmd) {
  Notify("Please note that the command \"%s\" has moved to \"%s\"", NotifyCmdMovedBody(), old_cmd,
         new_cmd);
}

void NotifyCmdChanged(std::string_view old_cmd, std::string_view new_cmd) {
  Notify(
      "Please note that the command \"%s\" has changed, and the original command is moved to "
      "\"%s\"",
      NotifyCmdMovedBody(), old_cmd, new_cmd);
}

void NotifyFeedbackMaybe() {
  double draw;
  if (g_random) {
    draw = g_random();
  } else {
    // Seeded once per process, so later calls continue the same sequence.
    static std::mt19937_64 gen{std::random_device{}()};
    draw = std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  }
  // The bound itself is excluded: a draw of 0.1 prints nothing and 0.0999 prints the invitation, a
  // chance of one in ten.
  if (draw >= 0.1) return;
  Notify(kFeedbackHeader, Cat({kFeedbackBody, " ", BLUE, links::kSiteURL, "/app/feedback", RESET}));
  Write("\n");
}

// The returned task has its line on screen without a line break, so the next output should come
// from the task itself.
Task StartTask(std::string msg) {
  Task task(std::move(msg), 80);
  task.start();
  return task;
}

// Fills the message with dots up to length_, counted in bytes: 20 bytes give 60 dots for a length
// of 80. The comparison comes first because the unsigned subtraction would wrap around for a
// longer message.
std::string Task::line(std::string_view symbol) const {
  size_t dots = msg_.size() < length_ ? length_ - msg_.size() : 0;
  return Cat({symbol, " ", msg_, DIM, std::string(dots, '.'), RESET});
}

void Task::start() { Write(line("⧖")); }

void Task::AddLine(std::string_view prefix, std::string_view text) {
  std::string s;
  // Only the first added line has to end the open progress line.
  if (!line_added_) s += '\n';
  s += Cat({RESET, DIM, prefix, RESET, " ", text, "\n"});
  Write(s);
  line_added_ = true;
}

void Task::Done() {
  // With no lines added, the carriage return goes back to overwrite the start line. After added
  // lines that line is out of reach, so the message is written again below them.
  std::string s = line_added_ ? "" : "\r";
  s += line(Cat({GREEN, "✓", RESET})) + Cat({GREEN, "OK", RESET, "\n"});
  Write(s);
}

void Task::Error() {
  std::string s = line_added_ ? "" : "\r";
  s += line(Cat({RED, "✕", RESET})) + Cat({RED, "Error", RESET, "\n"});
  Write(s);
}

// Reports the whole input as taken. A line break at the end of the bytes is kept and AddLine adds
// its own, so "step 2\n" leaves an empty line after it.
size_t TaskLineWriter::Write(std::string_view bytes) {
  task_->AddLine(prefix_, bytes);
  return bytes.size();
}

// The writer keeps a pointer to the task, which must outlive it and stay in place.
TaskLineWriter NewTaskLineWriter(Task& task, std::string prefix) {
  return TaskLineWriter(task, std::move(prefix));
}

}  // namespace quorvel::output
