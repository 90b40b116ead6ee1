#include "base/outofmemory.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  // A command that runs out of memory ends with a line and status 1, never
  // by the abort signal; `dev` names its threads in a report of its own.
  base::SetOutOfMemoryReport(
      [] { base::WriteStderr("quorvel: out of memory: the command ends\n"); });
  quorvel::cmd::Execute(argc, argv);
  return 0;
}
