// Time to load the development API's schema (the prelude plus the embedded
// document: lexing, parsing, building and checking), which every command
// pays at start.
//
// Goal: under 50 µs per load.
//
// Usage: ninja -C build bench_schema_load && build/bench/bench_schema_load [LOADS]
// Prints the first load of the process (cold caches, as at start) and the
// min/median/max of the following loads.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "graphql/schema.h"
#include "internal/graphql/schema.h"

namespace {

double LoadMicros() {
  auto start = std::chrono::steady_clock::now();
  auto schema = gqlserver::LoadSchemaInPlace(quorvel::graphql::Sources());
  auto end = std::chrono::steady_clock::now();
  if (!schema) {
    std::fprintf(stderr, "the schema does not load: %s\n", schema.error().message.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  int loads = argc > 1 ? std::atoi(argv[1]) : 2000;
  long faults = MinorFaults();
  double first = LoadMicros();
  faults = MinorFaults() - faults;
  std::vector<double> times;
  for (int i = 0; i < loads; ++i) times.push_back(LoadMicros());
  std::sort(times.begin(), times.end());
  std::printf(
      "schema load: first %.1f us, %ld page faults; then min %.1f median %.1f max %.1f us "
      "(%d loads)\n",
      first, faults, times.front(), times[times.size() / 2], times.back(), loads);
  return 0;
}
