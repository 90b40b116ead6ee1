/*
 * Turns log records into single text lines and sends them to a stdio stream or a queued writer.
 * Log drops records below the minimum level, RecordNow stamps the rest with local time through
 * FormatRecord, and WriteText picks the way out. The process-wide logger is one atomic pointer
 * that Default reads and SetDefault swaps.
 */
#include "slog/slog.h"

#include <sys/time.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "term/writer.h"

namespace slog {
namespace {

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes from 0x80 up count as well, so any value with non-ASCII text is quoted.
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7F || c >= 0x80) return true;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view v) {
  if (NeedsQuoting(v)) {
    out += base::Quote(v);
  } else {
    out.append(v);
  }
}

// Levels between the named ones show their distance from the name below: 2 gives "INFO+2". Only
// levels under debug get a minus, as -6 gives "DEBUG-2".
std::string LevelName(int level) {
  auto with_offset = [](const char* name, int delta) {
    std::string s = name;
    if (delta != 0) s += (delta > 0 ? "+" : "") + std::to_string(delta);
    return s;
  };
  if (level < kLevelInfo) return with_offset("DEBUG", level - kLevelDebug);
  if (level < kLevelWarn) return with_offset("INFO", level - kLevelInfo);
  if (level < kLevelError) return with_offset("WARN", level - kLevelWarn);
  return with_offset("ERROR", level - kLevelError);
}

std::string Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  char zone[32];
  if (off == 0) {
    std::snprintf(zone, sizeof zone, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before dividing, so -12600 seconds becomes "-03:30".
    if (off < 0) off = -off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s.%03ld%s", date, static_cast<long>(tv.tv_usec / 1000), zone);
  return buf;
}

std::atomic<Logger*> g_default{nullptr};

}  // namespace

std::string Logger::FormatRecord(std::string_view time, int level, std::string_view msg,
                                 std::initializer_list<Attr> attrs) {
  std::string line = "time=";
  line.append(time);
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  AppendValue(line, msg);
  for (const Attr& a : attrs) {
    line += ' ';
    AppendValue(line, a.key);
    line += '=';
    AppendValue(line, a.value);
  }
  return line;
}

std::string Logger::RecordNow(int level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = FormatRecord(Now(), level, msg, attrs);
  line += '\n';
  return line;
}

void Logger::Log(int level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!Enabled(level)) return;
  WriteText(RecordNow(level, msg, attrs));
}

void Logger::WriteText(std::string text) const {
  // A logger has either a queue or a stream; out_ is null when queued_ is set.
  if (queued_) {
    queued_->Write(std::move(text));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

const Logger& Default() {
  // Acquire pairs with the exchange in SetDefault, so the logger is seen fully built.
  Logger* l = g_default.load(std::memory_order_acquire);
  if (l != nullptr) return *l;
  static const Logger fallback(stderr, kLevelInfo);
  return fallback;
}

void SetDefault(std::unique_ptr<Logger> logger) {
  // The previous logger is kept alive: records may still be written through
  // a reference taken before the switch. It stays reachable from this list
  // (never destroyed, so usable until the very end), which leak checkers
  // take for what it is.
  static std::mutex retired_mutex;
  static auto* retired = new std::vector<std::unique_ptr<Logger>>;
  // The exchange hands each old pointer to exactly one caller, so the lock need only guard the
  // list. A null logger brings back the stderr fallback.
  Logger* old = g_default.exchange(logger.release(), std::memory_order_acq_rel);
  if (old == nullptr) return;
  std::lock_guard lock(retired_mutex);
  retired->emplace_back(old);
}

}  // namespace slog
