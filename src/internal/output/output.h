// Everything the commands show the user as errors, notices, success lines
// and progress lines, in one look. Writes to standard output (or the stream
// set with SetOutput), always with colour sequences.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "term/table.h"

namespace cli {
class Command;
}

namespace quorvel::output {

inline constexpr char RESET[] = "\x1b[0m";
inline constexpr char RED[] = "\x1b[31m";
inline constexpr char GREEN[] = "\x1b[32m";
inline constexpr char YELLOW[] = "\x1b[33m";
inline constexpr char BLUE[] = "\x1b[34m";
inline constexpr char BOLDCYAN[] = "\x1b[1;36m";
inline constexpr char DIM[] = "\x1b[2m";

void SetOutput(std::FILE* out);
std::FILE* Out();
// Replaces the random source of NotifyFeedbackMaybe (uniform in [0, 1)).
void SetRandomSource(std::function<double()> source);

using Args = std::initializer_list<base::FormatArg>;

// Templates: header and details (or title and body) are fixed texts of the
// code whose placeholders the arguments fill; outside text is only ever an
// argument, or an error whose text is added. Text arguments are shown
// base::Printable and errors by their shown form (base::Error::shown), so
// that no text of a peer can steer the terminal while the tool's own line
// breaks stay. PrintErrorDetails indents each line of the error after the
// first by two spaces under "Details:".
void PrintErrorV(std::string_view header, std::string_view details, Args args);
void PrintErrorDetailsV(std::string_view header, const base::Error& err, Args args);
void PrintlnOKV(std::string_view format, Args args);
void NotifyV(std::string_view title, std::string_view body, Args args);

template <typename... A>
void PrintError(std::string_view header, std::string_view details, const A&... args) {
  PrintErrorV(header, details, {base::FormatArg(args)...});
}
template <typename... A>
void PrintErrorDetails(std::string_view header, const base::Error& err, const A&... args) {
  PrintErrorDetailsV(header, err, {base::FormatArg(args)...});
}
template <typename... A>
void PrintlnOK(std::string_view format, const A&... args) {
  PrintlnOKV(format, {base::FormatArg(args)...});
}
template <typename... A>
void Notify(std::string_view title, std::string_view body, const A&... args) {
  NotifyV(title, body, {base::FormatArg(args)...});
}

// Writes the text as it stands, without style.
void PrintText(std::string_view text);
// Fills the template with the arguments made base::Printable and writes it.
void PrintTextV(std::string_view format, Args args);
template <typename... A>
void PrintTextf(std::string_view format, const A&... args) {
  PrintTextV(format, {base::FormatArg(args)...});
}

void PrintUnknownError(const base::Error& err);
void PrintErrorAppNotInitialized(std::string_view app_dir);
void PrintErrorLogin();
void PrintErrorLoginForCommand(const cli::Command& command);
void PrintManifestTOMLError(const base::Error& err);
void PrintErrorInvalidAppSlug(std::string_view slug);
void PrintErrorInvalidOrganizationSlug(std::string_view slug);
void PrintErrorMissingAppSlug();
void PrintErrorMissingOrganizationSlug();

std::string Highlight(std::string_view text);

// The text as it is, on the output, flushed (prompts read the terminal next).
void Print(std::string_view text);

// The bordered table of the list commands: single-line borders in grey, a
// line under the green header row and between every two rows, cells padded
// by one space.
term::Table NewTable(std::vector<std::string> headers);
// Renders the table for the output's terminal and writes it with a line break.
void PrintTable(const term::Table& table);

void NotifyCmdMoved(std::string_view old_cmd, std::string_view new_cmd);
void NotifyCmdChanged(std::string_view old_cmd, std::string_view new_cmd);
void NotifyFeedbackMaybe();

// One progress line: StartTask, any number of AddLine, then Done or Error.
class Task {
 public:
  Task(std::string msg, size_t length) : msg_(std::move(msg)), length_(length) {}
  void AddLine(std::string_view prefix, std::string_view text);
  void Done();
  void Error();
  const std::string& msg() const { return msg_; }

 private:
  friend Task StartTask(std::string msg);
  std::string line(std::string_view symbol) const;
  void start();

  std::string msg_;
  size_t length_;
  bool line_added_ = false;
};

Task StartTask(std::string msg);

// Turns each write into a sub-line of a task.
class TaskLineWriter {
 public:
  TaskLineWriter(Task& task, std::string prefix) : task_(&task), prefix_(std::move(prefix)) {}
  size_t Write(std::string_view bytes);

 private:
  Task* task_;
  std::string prefix_;
};

TaskLineWriter NewTaskLineWriter(Task& task, std::string prefix);

}  // namespace quorvel::output
