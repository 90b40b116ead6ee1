// A structured logger writing one text line per record:
//   time=2026-12-16T09:15:03.123+00:00 level=INFO msg="text" key=value
// Values holding spaces, quotes, "=" or control characters are quoted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace term {
class QueuedWriter;
}  // namespace term

namespace slog {

inline constexpr int kLevelDebug = -4;
inline constexpr int kLevelInfo = 0;
inline constexpr int kLevelWarn = 4;
inline constexpr int kLevelError = 8;

struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, int64_t v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, uint64_t v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Attr(std::string_view k, const base::Error& e) : key(k), value(e.text()) {}
  std::string key;
  std::string value;
};

class Logger {
 public:
  // Writes each record to out and flushes it, on the calling thread.
  Logger(std::FILE* out, int min_level) : out_(out), min_level_(min_level) {}
  // Only queues each record: the writer's thread writes it, so that a
  // stream that does not read never holds the thread that logs. Records
  // past the writer's bound are dropped, and its notice counts them.
  Logger(std::shared_ptr<term::QueuedWriter> out, int min_level)
      : queued_(std::move(out)), min_level_(min_level) {}
  bool Enabled(int level) const { return level >= min_level_; }
  int min_level() const { return min_level_; }
  void Log(int level, std::string_view msg, std::initializer_list<Attr> attrs) const;
  // Text that is no record (the report of a failure), as it is and at any
  // level, the records' way: queued when they are.
  void WriteText(std::string text) const;
  // The record's line without the trailing line break; time is given.
  static std::string FormatRecord(std::string_view time, int level, std::string_view msg,
                                  std::initializer_list<Attr> attrs);
  // The record's line with its line break, stamped now.
  static std::string RecordNow(int level, std::string_view msg, std::initializer_list<Attr> attrs);

 private:
  std::FILE* out_ = nullptr;
  std::shared_ptr<term::QueuedWriter> queued_;
  int min_level_;
};

// The process-wide logger; before SetDefault it logs at info level to stderr.
const Logger& Default();
void SetDefault(std::unique_ptr<Logger> logger);

inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Default().Log(kLevelDebug, msg, attrs);
}
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Default().Log(kLevelInfo, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Default().Log(kLevelWarn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Default().Log(kLevelError, msg, attrs);
}

}  // namespace slog
