// TarExtract of entries with deep names: one GNU long-name entry per depth
// (a file below that many folders), each extracted into a fresh folder, and
// ten entries 20,000 folders deep in one archive. The time should grow with
// the name's length, not with its square.
//
// Usage: ninja -C build bench_archive_deep &&
//        build/bench/bench_archive_deep [ROUNDS] [WORK_DIR] [MAX_DEPTH]
// (MAX_DEPTH leaves out the deeper runs: a quadratic extraction takes hours.)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/archive/archive.h"
#include "internal/archive/test_support.h"

namespace {

namespace archive_test = quorvel::archive::archive_test;

std::string DeepEntry(int depth, const std::string& leaf) {
  std::string name;
  name.reserve(depth * 2 + leaf.size());
  for (int i = 0; i < depth; ++i) name += "d/";
  name += leaf;
  return archive_test::Entry("././@LongLink", 'L', name + '\0') +
         archive_test::Entry("x", '0', "x");
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Sample {
  double wall, cpu;
};

// Wall time and CPU time (user and system): the file system's own waits
// swing with the machine's load, the CPU time far less.
Sample Extract(const std::string& stream, const std::string& target) {
  size_t at = 0;
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  auto r = quorvel::archive::TarExtract(
      [&](char* buf, size_t size) -> base::Expected<size_t> {
        size_t n = std::min(size, stream.size() - at);
        std::memcpy(buf, stream.data() + at, n);
        at += n;
        return n;
      },
      target);
  Sample s{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           CpuSeconds() - cpu};
  if (!r) {
    std::fprintf(stderr, "extract: %s\n", r.error().text().c_str());
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string work = argc > 2 ? argv[2] : "/tmp/bench_archive_deep";
  int max_depth = argc > 3 ? std::atoi(argv[3]) : 1 << 30;
  std::filesystem::create_directories(work);
  struct Run {
    const char* name;
    int depth;
    std::string stream;
  };
  std::vector<Run> runs;
  for (int depth : {5000, 40000, 524278}) {
    runs.push_back({nullptr, depth, DeepEntry(depth, "f") + std::string(1024, '\0')});
  }
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += DeepEntry(20000, "f" + std::to_string(i));
  runs.push_back({"ten entries, 20,000 deep", 20000, ten + std::string(1024, '\0')});
  const char* names[] = {"5,000 deep", "40,000 deep", "524,278 deep"};
  for (size_t i = 0; i < 3; ++i) runs[i].name = names[i];
  for (const Run& run : runs) {
    if (run.depth > max_depth) continue;
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
      std::string target = work + "/out";
      // The tree is far deeper than a path name can reach: GNU rm walks it.
      std::system(("rm -rf '" + target + "'").c_str());
      Sample s = Extract(run.stream, target);
      wall.push_back(s.wall);
      cpu.push_back(s.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-26s wall %8.3f / %8.3f / %8.3f s, CPU %8.3f / %8.3f / %8.3f s\n", run.name,
                wall.front(), wall[wall.size() / 2], wall.back(), cpu.front(), cpu[cpu.size() / 2],
                cpu.back());
    std::fflush(stdout);
  }
  std::system(("rm -rf '" + work + "'").c_str());
}
