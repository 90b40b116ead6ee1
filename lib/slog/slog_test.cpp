#include "slog/slog.h"

#include <gtest/gtest.h>

namespace slog {
namespace {

TEST(Slog, RecordLine) {
  EXPECT_EQ(Logger::FormatRecord("T", kLevelInfo, "started", {{"port", 7001}, {"ok", true}}),
            "time=T level=INFO msg=started port=7001 ok=true");
  EXPECT_EQ(Logger::FormatRecord("T", kLevelWarn, "two words", {{"path", "a b"}, {"q", "x\"y"}}),
            "time=T level=WARN msg=\"two words\" path=\"a b\" q=\"x\\\"y\"");
  EXPECT_EQ(Logger::FormatRecord("T", kLevelError, "m", {{"empty", ""}, {"eq", "a=b"}}),
            "time=T level=ERROR msg=m empty=\"\" eq=\"a=b\"");
  EXPECT_EQ(Logger::FormatRecord("T", kLevelDebug, "m", {}), "time=T level=DEBUG msg=m");
}

TEST(Slog, LevelThreshold) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  Logger logger(f, kLevelWarn);
  logger.Log(kLevelInfo, "hidden", {});
  logger.Log(kLevelError, "shown", {});
  fclose(f);
  std::string out(buf, len);
  free(buf);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("level=ERROR msg=shown\n"), std::string::npos);
  EXPECT_TRUE(out.starts_with("time=20"));
}

}  // namespace
}  // namespace slog
