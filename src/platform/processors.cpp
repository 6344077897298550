/*
 * Counts the processors in the calling thread's affinity mask, or gives 1 when the mask cannot be
 * read.
 */
#include "platform/processors.h"

#include <sched.h>

int32_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count < 1 ? 1 : static_cast<int32_t>(count);
}
