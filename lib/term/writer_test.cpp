#include "term/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "testutil/stall.h"

namespace term {
namespace {

// Standard output and error into one pager: the two writers' lines arrive
// whole, however the reader takes them.
TEST(QueuedWriter, TwoWritersOnOnePipeNeverMixTheirLines) {
  testutil::StalledPipe pipe;
  auto notice = [](uint64_t) { return std::string("dropped\n"); };
  QueuedWriter a(pipe.fds[1], 8u << 20, notice, std::chrono::seconds(1));
  QueuedWriter b(pipe.fds[1], 8u << 20, notice, std::chrono::seconds(1));
  constexpr int kLines = 3000;
  std::thread writers[] = {
      std::thread([&] {
        for (int i = 0; i < kLines; ++i) a.Write("a " + std::string(100 + i % 300, 'x') + "\n");
      }),
      std::thread([&] {
        for (int i = 0; i < kLines; ++i) b.Write("b " + std::string(100 + i % 300, 'y') + "\n");
      }),
  };
  for (std::thread& t : writers) t.join();
  const std::string text = pipe.ReadUntil([&] {
    return a.Flush(std::chrono::milliseconds(0)) && b.Flush(std::chrono::milliseconds(0));
  });
  std::istringstream lines(text);
  int counts[2] = {0, 0};
  const std::regex whole("a x+|b y+");
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 200);
    const int i = counts[line[0] - 'a']++;
    EXPECT_EQ(line.size(), 102u + i % 300);
  }
  EXPECT_EQ(counts[0], kLines);
  EXPECT_EQ(counts[1], kLines);
}

}  // namespace
}  // namespace term
