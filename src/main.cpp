#include "cmd/root.h"

int main(int argc, char** argv) {
  quorvel::cmd::Execute(argc, argv);
  return 0;
}
