// Bytes of one file copied into another at given offsets, on whichever thread
// calls it: the copy of a finished work file into the volumes.
#pragma once

#include <cstdint>
#include <string>

enum class CopyFailure : uint8_t { NONE, READING, WRITING };

// Copies `count` bytes of the file `from` at `from_offset` into the file `to`
// at `to_offset`, in the kernel where it can, else through `buffer` of `size`
// bytes. A failure is noted (system_failure.h) under the descriptor's file
// and said: a read that fails or ends short, or a write that fails.
CopyFailure CopyBetweenFiles(int from, int64_t from_offset, int to, int64_t to_offset, int64_t count,
                             uint8_t* buffer, int64_t size);

// Closes a descriptor of the caller's own.
void CloseDescriptor(int fd);

// The bytes the file system that holds `host_path` has free for this
// process; -1 when it cannot be asked.
int64_t AvailableBytes(const std::string& host_path);
