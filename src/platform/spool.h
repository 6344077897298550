// A command's output moved into a work file inside the kernel: the bytes
// pass from the pipe into the file's pages without a copy through the
// program (splice), which is most of the cost of a volume read through a
// command. Where the file system takes no splice, they are read and written.
#pragma once

#include <cstdint>

struct Command;
struct Stream;

// Moves everything the command writes on its standard output into `into`,
// a stream of an empty file opened for writing that nothing was written to
// yet, and closes the pipe; `into` ends after the bytes moved. False when the
// file could not take them (noted, system_failure.h): a disk full.
bool SpoolCommandOutput(Command& command, Stream& into);
