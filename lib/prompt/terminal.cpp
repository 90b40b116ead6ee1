#include "prompt/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

#include "base/format.h"
#include "base/interrupt.h"
#include "prompt/prompt.h"
#include "term/color.h"
#include "term/width.h"

namespace prompt {
namespace {

// State shared with the signal handlers: written before they are installed
// and read only by them.
int g_fd = -1;
struct termios g_saved;
struct termios g_raw;
volatile sig_atomic_t g_continued = 0;
// The pipe that wakes the read waiting for a key.
int g_wake[2] = {-1, -1};

struct sigaction g_previous[NSIG];

void RestoreCooked() { tcsetattr(g_fd, TCSANOW, &g_saved); }

void Wake() {
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
}

void OnContinue(int) {
  int saved_errno = errno;
  tcsetattr(g_fd, TCSANOW, &g_raw);
  g_continued = 1;
  Wake();
  errno = saved_errno;
}

// A stop request: cooked mode while stopped, raw mode again once continued.
void OnStop(int sig) {
  int saved_errno = errno;
  RestoreCooked();
  struct sigaction ours;
  sigaction(sig, nullptr, &ours);
  struct sigaction def{};
  def.sa_handler = SIG_DFL;
  sigemptyset(&def.sa_mask);
  sigaction(sig, &def, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Continued: the stop signal is ours again.
  sigaction(sig, &ours, nullptr);
  OnContinue(SIGCONT);
  errno = saved_errno;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read in progress returns so that the block is redrawn.
  action.sa_flags = 0;
  sigaction(sig, &action, &g_previous[sig]);
  if (g_previous[sig].sa_handler == SIG_IGN && sig != SIGCONT) {
    // An ignored signal stays ignored.
    sigaction(sig, &g_previous[sig], nullptr);
  }
}

void Uninstall(int sig) { sigaction(sig, &g_previous[sig], nullptr); }

// The terminating signals are the catcher's (RawTerminal::interrupts_).
constexpr int kHandled[] = {SIGTSTP, SIGCONT};

// Created once, and emptied of what an earlier question left.
bool OpenWakePipe() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  char drain[64];
  while (::read(g_wake[0], drain, sizeof drain) > 0) {
  }
  return true;
}

}  // namespace

base::Expected<void> RawTerminal::Enter(RawTerminal& term, int input_fd, int output_fd) {
  if (isatty(input_fd) != 1) return base::Fail(ErrNotTerminal);
  struct termios saved;
  if (tcgetattr(input_fd, &saved) != 0) return base::Fail(ErrNotTerminal);
  term.in_ = input_fd;
  if (output_fd >= 0) {
    term.out_ = output_fd;
  } else {
    int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) {
      term.owned_out_ = files::Fd(tty);
      term.out_ = tty;
    } else {
      term.out_ = STDERR_FILENO;
    }
  }
  term.styled_ = term::DetectProfile(term.out_) != term::Profile::kAscii;

  struct termios raw = saved;
  raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  // The handlers read these, so they are set before the handlers come.
  g_fd = input_fd;
  g_saved = saved;
  g_raw = raw;
  g_continued = 0;
  if (!OpenWakePipe()) return base::Fail(base::Format("pipe: %s", std::strerror(errno)));
  // A terminating signal is only noted: the question ends, the terminal is
  // put back, and the caller may clean up before the signal is raised again.
  term.interrupts_.emplace(std::initializer_list<int>{SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE},
                           g_wake[1]);
  Install(SIGTSTP, OnStop);
  Install(SIGCONT, OnContinue);
  // TCSANOW, not TCSAFLUSH: keys typed or pasted ahead answer this question.
  if (tcsetattr(input_fd, TCSANOW, &raw) != 0) {
    for (int sig : kHandled) Uninstall(sig);
    term.interrupts_.reset();
    return base::Fail(ErrNotTerminal);
  }
  term.active_ = true;
  return {};
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  RestoreCooked();
  for (int sig : kHandled) Uninstall(sig);
  interrupts_.reset();
}

void RawTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(out_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int RawTerminal::Columns() const {
  struct winsize ws{};
  if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (ioctl(in_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// One byte; -1 on end of input, -2 when none came within timeout_ms (a
// negative timeout waits for ever), -3 after the process was continued, -4
// after a terminating signal.
base::Expected<int> RawTerminal::ReadByte(int timeout_ms) {
  for (;;) {
    if (base::CaughtInterrupt() != 0) return -4;
    if (g_continued) {
      g_continued = 0;
      return -3;
    }
    // The handlers write to the pipe, so a signal that comes just before the
    // wait still ends it.
    struct pollfd p[2] = {{in_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int ready = ::poll(p, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return -2;
    if (p[1].revents != 0) {
      char drain[64];
      while (::read(g_wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (p[0].revents == 0) continue;
    unsigned char c;
    ssize_t n = ::read(in_, &c, 1);
    if (n == 1) return c;
    if (n == 0) return -1;
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

base::Expected<Key> RawTerminal::ReadKey() {
  BASE_ASSIGN_OR_RETURN(int c, ReadByte(-1));
  if (c == -4) return Key{Key::kSignal, ""};
  if (c == -3) return Key{Key::kRedraw, ""};
  if (c == -1) return Key{Key::kInterrupt, ""};
  switch (c) {
    case 3:  // Ctrl-C
    case 4:  // Ctrl-D
      return Key{Key::kInterrupt, ""};
    case '\r':
    case '\n':
      return Key{Key::kEnter, ""};
    case '\t':
      return Key{Key::kTab, ""};
    case 127:
    case 8:
      return Key{Key::kBackspace, ""};
    case 1:
      return Key{Key::kHome, ""};
    case 5:
      return Key{Key::kEnd, ""};
    case 21:
      return Key{Key::kKillLine, ""};
    case 26:  // Ctrl-Z: the same as a stop request from outside
      raise(SIGTSTP);
      return Key{Key::kRedraw, ""};
    default:
      break;
  }
  if (c == 27) {
    BASE_ASSIGN_OR_RETURN(auto next, ReadByte(50));
    if (next != '[' && next != 'O') return Key{Key::kOther, ""};
    std::string params;
    for (;;) {
      BASE_ASSIGN_OR_RETURN(auto b, ReadByte(50));
      if (b < 0) return Key{Key::kOther, ""};
      if (b >= 0x40 && b <= 0x7e) {
        switch (b) {
          case 'A':
            return Key{Key::kUp, ""};
          case 'B':
            return Key{Key::kDown, ""};
          case 'C':
            return Key{Key::kRight, ""};
          case 'D':
            return Key{Key::kLeft, ""};
          case 'H':
            return Key{Key::kHome, ""};
          case 'F':
            return Key{Key::kEnd, ""};
          case '~':
            if (params == "1" || params == "7") return Key{Key::kHome, ""};
            if (params == "4" || params == "8") return Key{Key::kEnd, ""};
            if (params == "3") return Key{Key::kDelete, ""};
            return Key{Key::kOther, ""};
          default:
            return Key{Key::kOther, ""};
        }
      }
      params += static_cast<char>(b);
      if (params.size() > 16) return Key{Key::kOther, ""};
    }
  }
  if (c < 0x20) return Key{Key::kOther, ""};
  // A UTF-8 sequence: the lead byte tells its length.
  size_t len = c < 0x80             ? 1
               : (c & 0xe0) == 0xc0 ? 2
               : (c & 0xf0) == 0xe0 ? 3
               : (c & 0xf8) == 0xf0 ? 4
                                    : 0;
  if (len == 0) return Key{Key::kOther, ""};
  std::string text(1, static_cast<char>(c));
  while (text.size() < len) {
    BASE_ASSIGN_OR_RETURN(auto b, ReadByte(50));
    if (b < 0 || (b & 0xc0) != 0x80) return Key{Key::kOther, ""};
    text += static_cast<char>(b);
  }
  return Key{Key::kText, std::move(text)};
}

namespace {

size_t RowsOf(size_t width, size_t cols) { return width == 0 ? 1 : (width + cols - 1) / cols; }

}  // namespace

void Block::Clear() {
  if (!drawn_) return;
  std::string out = "\r";
  if (cursor_row_ > 0) out += "\x1b[" + std::to_string(cursor_row_) + "A";
  out += "\x1b[J";
  term_.Write(out);
  drawn_ = false;
}

void Block::Draw(const std::vector<std::string>& lines, size_t cursor_width) {
  Clear();
  const size_t cols = static_cast<size_t>(term_.Columns());
  std::string out;
  size_t end_row = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
    size_t w = term::Width(lines[i]);
    if (i + 1 < lines.size()) {
      end_row += RowsOf(w, cols);
    } else {
      end_row += w == 0 ? 0 : (w - 1) / cols;
    }
  }
  size_t first_rows = RowsOf(lines.empty() ? 0 : term::Width(lines[0]), cols);
  size_t target_row = std::min(cursor_width / cols, first_rows - 1);
  size_t target_col = cursor_width - target_row * cols;
  if (target_col >= cols) target_col = cols - 1;
  out += "\r";
  if (end_row > target_row) out += "\x1b[" + std::to_string(end_row - target_row) + "A";
  if (target_col > 0) out += "\x1b[" + std::to_string(target_col) + "C";
  term_.Write(out);
  cursor_row_ = target_row;
  drawn_ = true;
}

void Block::Finish(std::string_view line) {
  Clear();
  std::string out(line);
  out += "\r\n";
  term_.Write(out);
}

}  // namespace prompt
