// Running out of memory where nothing can carry on: the process ends with
// status 1 and one line on standard error that says what ran out, never by
// the abort signal an uncaught std::bad_alloc brings.
#pragma once

namespace base {

// Writes that line on the way out; it may allocate nothing (WriteStderr).
using OutOfMemoryReport = void (*)();

// Installs the terminate handler that, when a std::bad_alloc ends the process
// (from any thread), calls `report` and ends with status 1 at once; any other
// end goes to the handler installed before the first call. A later call
// replaces the report.
void SetOutOfMemoryReport(OutOfMemoryReport report);

// Writes the text to standard error with write(2), allocating nothing.
void WriteStderr(const char* text);

}  // namespace base
