// Writing every byte of a block to a file descriptor.
#pragma once

#include <cstdint>

// The offset for a descriptor that is written where it stands: a pipe or a
// terminal, which cannot be written at an offset.
constexpr int64_t AT_CURRENT_POSITION = -1;

// Writes all `count` bytes, at `offset` or at the descriptor's own position,
// as many calls as it takes; a call interrupted by a signal is made again.
// False when the descriptor takes no more. It makes no call but write and
// pwrite, so a signal handler may use it.
bool WriteAll(int fd, const void* bytes, int64_t count, int64_t offset);
