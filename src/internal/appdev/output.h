// What the development session tells the developer on the terminal: its
// lifecycle, the app's own output lines and why the app could not be read,
// loaded, started or updated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "internal/appdevsession/definition.h"
#include "term/color.h"
#include "term/style.h"
#include "term/writer.h"

namespace quorvel::appdev {

extern const char ColorOK[];         // "#23DD65"
extern const char ColorLifecycle[];  // "#2365DD"
extern const char ColorNotice[];     // "#DDAA22"
extern const char ColorError[];      // "#FF2323"

class Output {
 public:
  virtual ~Output() = default;
  virtual void AppModuleNotFound(const base::Error& err) = 0;
  virtual void AwaitingAppChanges() = 0;
  virtual void ErrorCreatingAppSession(const base::Error& err) = 0;
  virtual void ErrorGettingAppOutputStream(std::string_view stream_name) = 0;
  virtual void ErrorLoadingApp(const appdevsession::ParseAppDefinitionError& load_error) = 0;
  virtual void ErrorParsingApp(const base::Error& err) = 0;
  virtual void ErrorReadingApp(std::string_view output, const base::Error& err) = 0;
  virtual void ErrorStartingApp(const base::Error& err) = 0;
  // The port could not be listened on; no app is started then.
  virtual void ErrorStartingServer(const base::Error& err) = 0;
  virtual void ErrorUpdateAddingElement() = 0;
  virtual void ErrorUpdateRemovingElement() = 0;
  virtual void ErrorUpdateUpdatingElement() = 0;
  virtual void ErrorWatchingAppFiles(const base::Error& err) = 0;
  virtual void FileUpdatedRestartingApp() = 0;
  virtual void PrintAppLogLine(std::string_view line) = 0;
  virtual void StartedApp() = 0;
  virtual void StartingApp(std::string_view port) = 0;
  virtual void Stopping() = 0;
};

// The most output that waits for a terminal that does not keep up (a pipe
// into a pager left at a page). Past it messages are dropped, and a notice
// tells how many lines were lost once there is room again.
inline constexpr size_t kMaxTerminalQueue = 1u << 20;
// The longest message shown whole: a longer one (an app's traceback of
// megabytes) shows its first and last half of this, and a notice of what
// was left out between them.
inline constexpr size_t kMaxTerminalMessage = kMaxTerminalQueue / 4;
// How long the end of the session gives the terminal to take what waits.
inline constexpr std::chrono::milliseconds kTerminalFlushLimit{500};

// Prints each message as styled lines. A call only queues its lines; a
// writer thread of the output's own writes them, so that a terminal that
// does not read never holds the caller; it runs only while there is text
// to write, and a while after. Every message is written whole, so
// the lines of concurrent calls never mix (one over kMaxTerminalMessage
// with its middle cut). Stopping is the last message
// printed: every call after it prints nothing.
class TerminalOutput : public Output {
 public:
  // Writes to the descriptor fd (which stays open, and is not the output's)
  // with the styling that profile shows.
  TerminalOutput(std::string app_module_path, std::string app_class_name, int fd,
                 term::Profile profile);
  // Gives the writer at most kTerminalFlushLimit to write what waits, then
  // stops it, in the middle of a write if need be.
  ~TerminalOutput() override;

  // Waits until every message queued so far has been written (or dropped
  // because the descriptor failed), at most limit; false when time ran out.
  bool Flush(std::chrono::milliseconds limit);

  void AppModuleNotFound(const base::Error& err) override;
  void AwaitingAppChanges() override;
  void ErrorCreatingAppSession(const base::Error& err) override;
  void ErrorGettingAppOutputStream(std::string_view stream_name) override;
  void ErrorLoadingApp(const appdevsession::ParseAppDefinitionError& load_error) override;
  void ErrorParsingApp(const base::Error& err) override;
  void ErrorReadingApp(std::string_view output, const base::Error& err) override;
  void ErrorStartingApp(const base::Error& err) override;
  void ErrorStartingServer(const base::Error& err) override;
  void ErrorUpdateAddingElement() override;
  void ErrorUpdateRemovingElement() override;
  void ErrorUpdateUpdatingElement() override;
  void ErrorWatchingAppFiles(const base::Error& err) override;
  void FileUpdatedRestartingApp() override;
  void PrintAppLogLine(std::string_view line) override;
  void StartedApp() override;
  void StartingApp(std::string_view port) override;
  void Stopping() override;

 private:
  // The lines of one message, queued together.
  class Message {
   public:
    // The last message: nothing is printed after it.
    explicit Message(TerminalOutput& out, bool last = false) : out_(out), last_(last) {}
    ~Message();
    // The fixed format filled with the arguments, rendered in the style, and
    // a line feed.
    Message& Line(const term::Style& style, std::string_view format,
                  std::initializer_list<base::FormatArg> args = {});
    // Bytes as they are.
    Message& Raw(std::string_view bytes);

   private:
    TerminalOutput& out_;
    bool last_;
    std::string text_;
  };
  friend class Message;

  // The notice that lines were dropped, styled.
  std::string DroppedNotice(uint64_t lines) const;
  // The notice in place of the lines cut from a message too long, styled.
  std::string CutNotice(uint64_t lines, uint64_t bytes) const;

  std::string app_module_path_;
  std::string app_class_name_;
  term::Style ok_style_;
  term::Style lifecycle_style_;
  term::Style log_name_style_;
  term::Style notice_style_;
  term::Style error_header_style_;
  term::Style error_body_style_;
  term::Style error_context_style_;
  term::Profile profile_;
  // Last: its notice uses the styles above until it ends.
  term::QueuedWriter writer_;
};

// The output on standard output, styled as far as that terminal shows.
// What the process's stdout stream held is written first.
std::shared_ptr<TerminalOutput> NewTerminalOutput(std::string app_module_path,
                                                  std::string app_class_name);

}  // namespace quorvel::appdev
