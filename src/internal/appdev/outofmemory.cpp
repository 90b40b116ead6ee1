#include "internal/appdev/outofmemory.h"

#include "base/outofmemory.h"
#include "internal/appdev/process.h"

namespace quorvel::appdev {

namespace {

thread_local const char* current_role = nullptr;

void Report() {
  base::WriteStderr("quorvel dev: out of memory in ");
  base::WriteStderr(current_role ? current_role : "the development server");
  base::WriteStderr(": the session ends\n");
  // The app and the reader lead groups of their own: nothing else would end
  // them.
  KillChildGroups();
}

}  // namespace

void InstallOutOfMemoryHandler() { base::SetOutOfMemoryReport(Report); }

ThreadRole::ThreadRole(const char* role) : previous_(current_role) { current_role = role; }
ThreadRole::~ThreadRole() { current_role = previous_; }

}  // namespace quorvel::appdev
