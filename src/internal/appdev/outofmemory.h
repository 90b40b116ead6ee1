// Running out of memory in `quorvel dev`: where the session can carry on
// (a definition too large to read) it reports the failure as any other;
// anywhere else the process ends with status 1 and one line on standard
// error that names the thread that ran out, never by the abort signal.
#pragma once

namespace quorvel::appdev {

// Installs the handler that ends the process when an exception escapes a
// thread: for std::bad_alloc, "quorvel dev: out of memory in WHERE: the
// session ends" and status 1; any other exception goes to the handler that
// was installed before.
void InstallOutOfMemoryHandler();

// Names what the calling thread does, for that line, while it lives.
// Threads that name nothing are the development server's.
class ThreadRole {
 public:
  explicit ThreadRole(const char* role);
  ~ThreadRole();
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

 private:
  const char* previous_;
};

}  // namespace quorvel::appdev
