// Helpers for the tests of this package.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appdevsession/definition.h"
#include "slog/slog.h"

namespace quorvel::appdevsession::testing {

// The app of a document given as JSON text; the test fails when it is not one.
inline AppDefinition MustParseApp(std::string_view elements_json) {
  std::string doc =
      R"({"app": {"title": "T", "name": "N", "elements": )" + std::string(elements_json) + "}}";
  auto result = ParseAppDefinition(doc);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
  if (!result || !result->App) return {};
  return *result->App;
}

// The elements of a chain of containers `depth` deep ("c", labelled "C")
// whose innermost one holds `leaves` number elements "n0", "n1", ..., as
// JSON; `extra` goes into the innermost list first.
inline std::string Chain(size_t depth, size_t leaves, std::string_view extra = "") {
  std::string out = "[";
  for (size_t i = 0; i < depth; ++i) {
    out += R"({"name": "c", "label": "C", "type": "container", "elements": [)";
  }
  out += extra;
  for (size_t i = 0; i < leaves; ++i) {
    if (i > 0 || !extra.empty()) out += ',';
    out += R"({"name": "n)";
    out += std::to_string(i);
    out += R"(", "type": "number", "default": 1})";
  }
  for (size_t i = 0; i < depth; ++i) out += "]}";
  return out + "]";
}

// Sends the log to a temporary file while it lives.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    slog::SetDefault(std::make_unique<slog::Logger>(file_, slog::kLevelDebug));
  }
  ~LogCapture() {
    slog::SetDefault(std::make_unique<slog::Logger>(stderr, slog::kLevelError));
    // Kept open: the logger set before may still be in use elsewhere.
  }
  std::string Text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

inline std::vector<std::string> Names(const std::vector<AppSessionElement>& elements) {
  std::vector<std::string> names;
  for (const AppSessionElement& e : elements) names.push_back(e.Name);
  return names;
}

}  // namespace quorvel::appdevsession::testing
