/*
 * Checks how a log record becomes a line of text, which records the level threshold lets through,
 * and what a logger does when its stream stops being read. The first test calls the formatter with
 * a fixed time, the second logs into memory, and the third logs into a pipe through a QueuedWriter
 * and accounts for the records as either written or counted as dropped.
 */
#include "slog/slog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>

#include "term/writer.h"
#include "testutil/stall.h"

namespace slog {
namespace {

TEST(Slog, RecordLine) {
  EXPECT_EQ(Logger::FormatRecord("T", kLevelInfo, "started", {{"port", 7001}, {"ok", true}}),
            "time=T level=INFO msg=started port=7001 ok=true");
  EXPECT_EQ(Logger::FormatRecord("T", kLevelWarn, "two words", {{"path", "a b"}, {"q", "x\"y"}}),
            "time=T level=WARN msg=\"two words\" path=\"a b\" q=\"x\\\"y\"");
  // An empty value or one holding "=" is quoted too, so that a line still splits into key=value
  // pairs.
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
  // Closing the stream brings buf and len up to date, so it has to come before they are read; buf
  // is then the test's to free.
  fclose(f);
  std::string out(buf, len);
  free(buf);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("level=ERROR msg=shown\n"), std::string::npos);
  EXPECT_TRUE(out.starts_with("time=20"));
}

TEST(Slog, AQueuedLoggerNeverWaitsForItsStreamAndCountsWhatItDropped) {
  testutil::StalledPipe pipe;
  constexpr size_t kBound = 64 * 1024;
  auto writer = std::make_shared<term::QueuedWriter>(
      pipe.fds[1], kBound, [](uint64_t lines) { return std::to_string(lines) + " dropped\n"; },
      std::chrono::milliseconds(100));
  Logger logger(writer, kLevelInfo);
  constexpr int kRecords = 5000;  // some 2.5 MB, far past the bound and the pipe
  const std::string pad(450, 'p');
  EXPECT_TRUE(testutil::ReturnsSoon([&] {
    for (int i = 0; i < kRecords; ++i)
      logger.Log(kLevelInfo, "sending event", {{"n", i}, {"pad", pad}});
  }));
  EXPECT_FALSE(writer->Flush(std::chrono::milliseconds(50)));

  // The reader comes back: what waited, then the count, then the next record.
  const auto caught_up = [&] { return writer->Flush(std::chrono::milliseconds(0)); };
  std::string text = pipe.ReadUntil(caught_up);
  logger.Log(kLevelWarn, "after", {});
  text += pipe.ReadUntil(caught_up);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex("\n(\\d+) dropped\ntime=[^ ]+ level=WARN msg=after\n$")))
      << text.substr(text.size() - std::min<size_t>(text.size(), 300));
  std::istringstream kept(m.prefix().str() + "\n");
  int written = 0;
  // written is also the n expected next, so the kept records must be the first ones without a gap:
  // the drops hit the newest.
  for (std::string line; std::getline(kept, line); ++written) {
    ASSERT_TRUE(std::regex_match(line, std::regex("time=[^ ]+ level=INFO msg=\"sending event\" n=" +
                                                  std::to_string(written) + " pad=p+")))
        << line.substr(0, 100);
  }
  EXPECT_GT(written, 0);
  // Only the pad bytes are counted, so the limit is loose: 131072 / 450 allows at most 291 of the
  // 5000 records.
  EXPECT_LE(static_cast<size_t>(written) * pad.size(), kBound + 65536);
  EXPECT_EQ(written + std::stoi(m[1]), kRecords);
}

}  // namespace
}  // namespace slog
