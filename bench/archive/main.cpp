// TarCreate against GNU tar's `tar -cf` on the same folders, run alternately
// so that the page cache and the machine's load treat both alike: a folder
// of 20,000 small files and a folder holding one 500 MB file. Each run is a
// child process of its own, so that its peak memory (maximum resident set)
// is its own.
//
// Goals: at most 0.8 of GNU tar's time for the small files, no slower for the
// big one; peak memory independent of the size of the files (under 16 MiB
// for the 500 MB file). Prints min/median/max of the rounds and the ratio of
// the medians.
//
// Usage: ninja -C build bench_archive && build/bench/bench_archive [ROUNDS] [WORK_DIR]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/archive/archive.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
  double seconds;
  long max_rss_kib;
};

void WriteFile(const fs::path& path, size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

void MakeSmallFiles(const fs::path& dir) {
  for (int d = 0; d < 100; ++d) {
    fs::path sub = dir / ("pkg" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 200; ++f) {
      WriteFile(sub / ("module" + std::to_string(f) + ".py"), 200 + (d * 200 + f) % 4000, f);
    }
  }
}

void MakeBigFile(const fs::path& dir) {
  fs::create_directories(dir);
  fs::path file = dir / "data.bin";
  const size_t size = 500u << 20;
  FILE* f = std::fopen(file.c_str(), "wb");
  std::string block(1 << 20, '\0');
  for (size_t written = 0; written < size; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<char>(written + i);
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
}

// Runs `child` in a forked process and measures it.
template <typename F>
Sample Measure(F child) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run failed (status %d)\n", status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Compare(const char* name, const fs::path& src, const fs::path& out, int rounds,
             double time_goal, long memory_goal_kib) {
  std::vector<double> ours, gnu;
  long ours_rss = 0, gnu_rss = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(out);
    Sample a = Measure([&] {
      auto done = quorvel::archive::TarCreate(src.string(), out.string(), {});
      if (!done) std::fprintf(stderr, "TarCreate: %s\n", done.error().text().c_str());
      return done ? 0 : 1;
    });
    fs::remove(out);
    Sample b = Measure([&] {
      execlp("tar", "tar", "-cf", out.c_str(), "-C", src.c_str(), ".", nullptr);
      return 127;
    });
    ours.push_back(a.seconds);
    gnu.push_back(b.seconds);
    ours_rss = std::max(ours_rss, a.max_rss_kib);
    gnu_rss = std::max(gnu_rss, b.max_rss_kib);
  }
  fs::remove(out);
  double m_ours = Median(ours), m_gnu = Median(gnu);
  bool fast = m_ours <= m_gnu * time_goal;
  bool small = memory_goal_kib == 0 || ours_rss < memory_goal_kib;
  auto [ours_min, ours_max] = std::minmax_element(ours.begin(), ours.end());
  auto [gnu_min, gnu_max] = std::minmax_element(gnu.begin(), gnu.end());
  std::printf(
      "%-20s TarCreate %6.1f/%6.1f/%6.1f ms %6ld KiB | GNU tar %6.1f/%6.1f/%6.1f ms %6ld KiB | "
      "ratio %.2f (goal %.2f)  %s\n",
      name, *ours_min * 1000, m_ours * 1000, *ours_max * 1000, ours_rss, *gnu_min * 1000,
      m_gnu * 1000, *gnu_max * 1000, gnu_rss, m_ours / m_gnu, time_goal,
      fast && small ? "ok" : "GOAL MISSED");
  return fast && small;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  fs::path work =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "quorvel_bench_archive";
  fs::remove_all(work);
  std::printf("preparing %s ...\n", work.c_str());
  MakeSmallFiles(work / "small");
  MakeBigFile(work / "big");
  std::printf("%d rounds each, min/median/max; memory is the largest peak of a run\n", rounds);
  bool ok = Compare("20,000 small files", work / "small", work / "out.tar", rounds, 0.8, 16 * 1024);
  ok &= Compare("one 500 MB file", work / "big", work / "out.tar", rounds, 1.0, 16 * 1024);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
