// The baseline: a static program that prints one line.
#include <cstdio>

int main() {
  std::fputs("trivial\n", stderr);
  return 0;
}
