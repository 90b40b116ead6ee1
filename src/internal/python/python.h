// The local Python version, from the first interpreter on the search path
// that answers "-V".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::python {

extern const base::Error ErrDetectPythonExecutable;  // "could not detect python executable"
extern const base::Error ErrDetectPythonVersion;     // "could not detect python version"

// The version written when none can be found.
inline constexpr char kFallbackVersion[] = "3.11";

// major.minor of the local interpreter, else the fallback with a notice on
// standard output; never fails.
std::string PythonVersion();

// The version, or the error; `output` receives what the interpreter printed.
base::Expected<std::string> getPythonVersion(std::string& output);

// The standard output of the first of python, python3, python3.9 ...
// python3.12 that starts and exits with status 0 when run with "-V". Only
// absolute folders of PATH are searched: an empty or relative entry would
// run a program of whatever folder the command is started in.
base::Expected<std::string> execPythonVersionCommand();

base::Expected<std::string> extractPythonVersion(std::string_view output);

}  // namespace quorvel::python
