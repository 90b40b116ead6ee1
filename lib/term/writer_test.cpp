#include "term/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// What a writer wrote into a file, which always keeps up.
std::string Written(QueuedWriter& w, std::FILE* file) {
  EXPECT_TRUE(w.Flush(std::chrono::seconds(10)));
  std::string text(static_cast<size_t>(::lseek(fileno(file), 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fileno(file), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

// A text longer than the writer takes at once is cut, never dropped: its
// start and end are kept whole lines where it has them, at a character's
// start where it has none, and the line between says what was left out.
TEST(QueuedWriter, ATextTooLongKeepsItsStartAndEnd) {
  auto dropped = [](uint64_t) { return std::string("dropped\n"); };
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      // 10 lines of 100 bytes: the first and last 2 whole ones fit in 250 each.
      {[] {
         std::string t;
         for (char c = 'a'; c < 'k'; ++c) t += std::string(99, c) + "\n";
         return t;
       }(),
       std::string(99, 'a') + "\n" + std::string(99, 'b') + "\n" +
           "... 6 lines (600 bytes) left out: a message over 0 KiB shows only its start and end\n" +
           std::string(99, 'i') + "\n" + std::string(99, 'j') + "\n"},
      // One line of two-byte characters: cut inside it, never inside one.
      {std::string(1, 'x') +
           [] {
             std::string t;
             for (int i = 0; i < 600; ++i) t += "\u00e9";
             return t;
           }() +
           "\n",
       "x" +
           [] {
             std::string t;
             for (int i = 0; i < 124; ++i) t += "\u00e9";
             return t;
           }() +
           "\n... 0 lines (704 bytes) left out: a message over 0 KiB shows only its start and "
           "end\n" +
           [] {
             std::string t;
             for (int i = 0; i < 124; ++i) t += "\u00e9";
             return t;
           }() +
           "\n"},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    {
      QueuedWriter w(fileno(file), 1u << 20, dropped, std::chrono::seconds(1), nullptr, 500);
      w.Write(c.text);
      EXPECT_EQ(Written(w, file), c.want);
    }
    std::fclose(file);
  }

  // With the default, a text of more than the whole queue: a quarter of
  // the queue is kept, none of it dropped.
  std::FILE* file = std::tmpfile();
  {
    QueuedWriter w(fileno(file), 1u << 20, dropped, std::chrono::seconds(1),
                   [](uint64_t lines, uint64_t bytes, size_t max) {
                     return "cut " + std::to_string(lines) + " " + std::to_string(bytes) + " " +
                            std::to_string(max) + "\n";
                   });
    std::string big;
    for (int i = 0; i < 30000; ++i)
      big += "line " + std::to_string(100000 + i) + " of a traceback\n";
    w.Write(big);
    w.Write("after\n");
    const std::string text = Written(w, file);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(text.rfind("line 100000 of a traceback\n", 0), 0u);
    EXPECT_TRUE(text.ends_with("line 129999 of a traceback\nafter\n"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\ncut (\\d+) (\\d+) 262144\n")));
    EXPECT_LE(text.size(), (256u << 10) + 100);
    EXPECT_EQ(std::stoul(m[2]) + text.size() - m.length(0) + 1, big.size() + 6);
    EXPECT_EQ(std::stoul(m[1]) * 27, std::stoul(m[2]));
  }
  std::fclose(file);
}

}  // namespace
}  // namespace term
