// The terminal while a question is open: raw mode with its restoration on
// every way out, keys decoded from the input bytes, and a redrawable block of
// lines below the cursor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "files/files.h"

namespace prompt {

struct Key {
  enum Kind {
    kText,  // one character, in `text`
    kEnter,
    kTab,
    kBackspace,
    kDelete,
    kLeft,
    kRight,
    kUp,
    kDown,
    kHome,
    kEnd,
    kKillLine,   // Ctrl-U
    kInterrupt,  // Ctrl-C, Ctrl-D or end of input
    kRedraw,     // the process was continued after a stop: draw again
    kSignal,     // a terminating signal came (see base::CaughtInterrupt)
    kOther,
  };
  Kind kind = kOther;
  std::string text;
};

// Raw mode on the input terminal for the lifetime of the object. Only one
// exists at a time.
class RawTerminal {
 public:
  // ErrNotTerminal when input_fd is no terminal.
  static base::Expected<void> Enter(RawTerminal& term, int input_fd, int output_fd);
  RawTerminal() = default;
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal();

  base::Expected<Key> ReadKey();
  void Write(std::string_view bytes);
  int Columns() const;
  // Whether colours are shown.
  bool styled() const { return styled_; }

 private:
  base::Expected<int> ReadByte(int timeout_ms);

  int in_ = -1;
  int out_ = -1;
  files::Fd owned_out_;
  bool active_ = false;
  bool styled_ = false;
  std::optional<base::InterruptCatcher> interrupts_;
};

// A block of lines drawn from the cursor's line down, redrawn in place. The
// cursor is kept in the first line, `cursor_width` cells from its start.
class Block {
 public:
  explicit Block(RawTerminal& term) : term_(term) {}
  void Draw(const std::vector<std::string>& lines, size_t cursor_width);
  // Replaces the block by one final line and moves below it.
  void Finish(std::string_view line);
  // Forgets what was drawn (after a stop the screen may have changed).
  void Reset() { drawn_ = false; }

 private:
  void Clear();

  RawTerminal& term_;
  bool drawn_ = false;
  size_t cursor_row_ = 0;
};

}  // namespace prompt
