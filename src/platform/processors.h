// How many processors the program may run on.
#pragma once

#include <cstdint>

// The processors this process may be scheduled on (its affinity, so that
// taskset counts), at least 1.
int32_t ProcessorCount();
