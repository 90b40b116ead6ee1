/*
 * Turns the session's events into styled text and hands it to a queued writer. A call builds a
 * Message on the stack, whose Line and Raw append to one string, and the Message's destructor
 * passes that string to the writer in one piece. The writer calls back into DroppedNotice and
 * CutNotice for the text that stands in for lost output, so those two share the styles and the
 * profile with the calls. The styles are set in the constructor, and the other methods only read
 * them.
 */
#include "internal/appdev/output.h"

#include <unistd.h>

#include <cstdio>

namespace quorvel::appdev {

const char ColorOK[] = "#23DD65";
const char ColorLifecycle[] = "#2365DD";
const char ColorNotice[] = "#DDAA22";
const char ColorError[] = "#FF2323";

// Both notice callbacks hold this, so the object must not move once built. They need the styles
// set in the body below, which is in time because no message can be queued before the constructor
// returns.
TerminalOutput::TerminalOutput(std::string app_module_path, std::string app_class_name, int fd,
                               term::Profile profile)
    : app_module_path_(std::move(app_module_path)),
      app_class_name_(std::move(app_class_name)),
      profile_(profile),
      writer_(
          fd, kMaxTerminalQueue, [this](uint64_t lines) { return DroppedNotice(lines); },
          kTerminalFlushLimit,
          [this](uint64_t lines, uint64_t bytes, size_t) { return CutNotice(lines, bytes); },
          kMaxTerminalMessage) {
  ok_style_.Bold().Foreground(ColorOK);
  lifecycle_style_.Bold().Foreground(ColorLifecycle);
  // The four flags are top, right, bottom and left: here a bar to the right of the name, for the
  // error context below a bar to the left of the text.
  log_name_style_.Faint().SetBorder(term::NormalBorder(), false, true, false, false);
  notice_style_.Foreground(ColorNotice);
  error_header_style_.Bold().Foreground(ColorError);
  error_body_style_.Foreground(ColorError);
  error_context_style_.Foreground(ColorError)
      .SetBorder(term::NormalBorder(), false, false, false, true)
      .BorderForeground(ColorError);
}

// writer_ is declared last and so destroyed first, while the styles that its notices use still
// exist.
TerminalOutput::~TerminalOutput() = default;

bool TerminalOutput::Flush(std::chrono::milliseconds limit) { return writer_.Flush(limit); }

std::string TerminalOutput::DroppedNotice(uint64_t lines) const {
  return notice_style_.Render(
             base::Format("%d lines of output were dropped: the terminal did not keep up",
                          static_cast<long long>(lines)),
             profile_) +
         "\n";
}

std::string TerminalOutput::CutNotice(uint64_t lines, uint64_t bytes) const {
  // The cut may leave a style of the message's open: the notice starts
  // afresh.
  std::string reset = profile_ == term::Profile::kAscii ? "" : "\x1b[0m";
  // The limit is shown in KiB: 262144 >> 10 gives 256.
  return reset +
         notice_style_.Render(
             base::Format("... %d lines (%d bytes) left out: a message over %d KiB shows "
                          "only its start and end",
                          static_cast<long long>(lines), static_cast<long long>(bytes),
                          static_cast<long long>(kMaxTerminalMessage >> 10)),
             profile_) +
         "\n";
}

TerminalOutput::Message& TerminalOutput::Message::Line(
    const term::Style& style, std::string_view format,
    std::initializer_list<base::FormatArg> args) {
  // Arguments only fill the format and are not read as formats themselves, so a '%s' in an error
  // text is printed as it is. The line feed is added after rendering, which puts it behind the
  // codes that end the style.
  text_ += style.Render(base::Sprintf(format, args), out_.profile_);
  text_ += '\n';
  return *this;
}

// Queues the text when the Message goes out of scope: at the semicolon for a temporary, at the end
// of the function for a named one. Until then nothing reaches the writer. With no lines added the
// text is empty and nothing is printed.
TerminalOutput::Message::~Message() {
  if (last_) {
    out_.writer_.WriteLast(std::move(text_));
  } else {
    out_.writer_.Write(std::move(text_));
  }
}

TerminalOutput::Message& TerminalOutput::Message::Raw(std::string_view bytes) {
  text_.append(bytes);
  return *this;
}

std::shared_ptr<TerminalOutput> NewTerminalOutput(std::string app_module_path,
                                                  std::string app_class_name) {
  // The writer writes to the descriptor itself, past the stream's buffer.
  std::fflush(stdout);
  return std::make_shared<TerminalOutput>(std::move(app_module_path), std::move(app_class_name),
                                          STDOUT_FILENO, term::DetectProfile(STDOUT_FILENO));
}

void TerminalOutput::StartingApp(std::string_view port) {
  Message(*this).Line(lifecycle_style_, "Starting %s:%s app at http://localhost:%s",
                      {app_module_path_, app_class_name_, port});
}

void TerminalOutput::StartedApp() {
  Message(*this).Line(ok_style_, "Started %s:%s", {app_module_path_, app_class_name_});
}

void TerminalOutput::AppModuleNotFound(const base::Error& err) {
  Message(*this).Line(error_header_style_, "Could not find app module %s: %s",
                      {app_module_path_, err.text()});
}

void TerminalOutput::AwaitingAppChanges() {
  Message(*this).Line(lifecycle_style_, "Waiting for changes to '%s'...", {app_module_path_});
}

void TerminalOutput::ErrorParsingApp(const base::Error& err) {
  Message(*this).Line(error_header_style_,
                      "An error occurred while reading the app definition of %s:%s: %s",
                      {app_module_path_, app_class_name_, err.text()});
}

void TerminalOutput::ErrorStartingApp(const base::Error& err) {
  Message(*this).Line(error_header_style_, "Could not start %s:%s: %s",
                      {app_module_path_, app_class_name_, err.text()});
}

void TerminalOutput::ErrorStartingServer(const base::Error& err) {
  Message(*this).Line(error_header_style_, "Could not start the development server: %s",
                      {err.text()});
}

void TerminalOutput::ErrorWatchingAppFiles(const base::Error& err) {
  Message(*this).Line(error_header_style_, "Error watching '%s' for changes: %s",
                      {app_module_path_, err.text()});
}

void TerminalOutput::FileUpdatedRestartingApp() {
  Message(*this).Line(notice_style_, "File '%s' changed, restarting app...", {app_module_path_});
}

void TerminalOutput::ErrorUpdateAddingElement() {
  Message(*this).Line(error_header_style_, "Could not update app, error adding elements.");
}

void TerminalOutput::ErrorUpdateRemovingElement() {
  Message(*this).Line(error_header_style_, "Could not update app, error removing elements.");
}

void TerminalOutput::ErrorUpdateUpdatingElement() {
  Message(*this).Line(error_header_style_, "Could not update app, error updating elements.");
}

void TerminalOutput::ErrorCreatingAppSession(const base::Error& err) {
  Message(*this).Line(error_header_style_, "Could not create app session:%s", {err.text()});
}

void TerminalOutput::ErrorGettingAppOutputStream(std::string_view stream_name) {
  // The format's own line feed comes on top of the one Line adds, so an empty line follows.
  Message(*this).Line(error_header_style_, "Could not access stream %s running %s:%s\n",
                      {stream_name, app_module_path_, app_class_name_});
}

void TerminalOutput::Stopping() {
  // Goes through WriteLast, and messages from later calls then print nothing, so callers need not
  // check whether the session has stopped.
  Message(*this, /*last=*/true).Line(notice_style_, "Stopping development server");
}

void TerminalOutput::ErrorReadingApp(std::string_view output, const base::Error& err) {
  Message m(*this);
  m.Line(error_header_style_, "An error occurred while reading the app definition of %s:%s: %s",
         {app_module_path_, app_class_name_, err.text()});
  m.Line(error_body_style_, "This could be due to a bug in the quorvel app engine.");
  m.Line(error_body_style_, "The following error message was produced, while reading the app:");
  // Splits at each line feed and quotes the pieces one by one: "a\nb" gives two lines, "a\n" gives
  // "a" and an empty one, and an empty output gives a single empty one.
  size_t start = 0;
  for (;;) {
    size_t end = output.find('\n', start);
    // Without a further line feed end is npos; end - start is then at least the length left, and
    // substr stops at the end of the output.
    m.Line(error_context_style_, "%s", {output.substr(start, end - start)});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void TerminalOutput::PrintAppLogLine(std::string_view line) {
  Message m(*this);
  m.Raw(log_name_style_.Render(app_module_path_ + ":" + app_class_name_, profile_));
  // The app's bytes go in unrendered, so its own colour codes survive.
  m.Raw(line);
  m.Raw("\n");
}

void TerminalOutput::ErrorLoadingApp(const appdevsession::ParseAppDefinitionError& load_error) {
  Message m(*this);
  // The first field that is set decides, in the order of these branches, even when several are;
  // with none set the message stays empty and nothing is printed.
  if (const auto& e = load_error.ModuleNotFound) {
    m.Line(error_header_style_, "The module '%s' imported in your python code was not found",
           {e->Module});
    m.Line(notice_style_, "Common reasons for this include:");
    m.Line(notice_style_, " * Some of your external dependencies have not been installed");
    m.Line(notice_style_, " * You have not activated the correct virtual environment");
    m.Line(notice_style_, " * Or there might be an error in your import");
  } else if (const auto& e = load_error.AppNotFound) {
    m.Line(error_header_style_, "The app '%s' was not found in the specified module '%s'",
           {e->App, app_module_path_});
    if (e->FoundApps.empty()) {
      m.Line(notice_style_,
             "We found no defined apps in that module, are you sure it is the correct one?");
    } else {
      m.Line(notice_style_, "The following apps were found in the module");
      for (const std::string& app : e->FoundApps) m.Line(notice_style_, " * %s", {app});
    }
  } else if (const auto& e = load_error.Syntax) {
    m.Line(error_header_style_, "A syntax error occurred, loading your app module '%s': %s",
           {app_module_path_, e->Msg});
    m.Line(error_body_style_, "The error occurred in \"%s\", line %d, column %d:",
           {app_module_path_, std::to_string(e->Pos.Line), std::to_string(e->Pos.Offset)});
    // The context may span lines: a single call renders it as one block with the bar beside each
    // line.
    m.Line(error_context_style_, "%s", {e->Context});
  } else if (const auto& e = load_error.Unknown) {
    m.Line(error_header_style_, "An unhandled exception of type '%s' was raised loading '%s'",
           {e->Typename, app_module_path_});
    m.Line(error_context_style_, "%s", {e->Traceback});
  }
}

}  // namespace quorvel::appdev
