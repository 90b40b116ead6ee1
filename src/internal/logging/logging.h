#pragma once

#include <string>

#include "base/error.h"
#include "cli/flags.h"

namespace quorvel::logging {

extern const base::Error ErrInvalidLogLevel;

// The value of --log-level: one of "debug", "info", "warning", "error".
class Level : public cli::Value {
 public:
  explicit Level(std::string text = "error") : text_(std::move(text)) {}
  std::string String() const override { return text_; }
  base::Expected<void> Set(std::string_view text) override;
  std::string Type() const override { return "Log level"; }
  // The logger's numeric level; an unknown text ends the process.
  int ToLoggerLevel() const;

 private:
  std::string text_;
};

}  // namespace quorvel::logging
