// How many threads a process should run for work that keeps a CPU busy.
#pragma once

#include <cstddef>

namespace base {

// The number of CPUs the process may run on (its affinity, which taskset or
// a container may narrow below the machine's count), at least 1.
size_t UsableCpus();

}  // namespace base
