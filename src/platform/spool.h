// A command's output as a work file: the command's standard output is the
// file itself, so the bytes cross no pipe and a command that copies a file
// (cat) copies it inside the kernel. The command runs beside the program
// until EndSpool, so the next volume's can run while the walk reads this one.
#pragma once

#include <cstdint>
#include <string>

struct Command;
struct CommandStatus;
struct Stream;

// Starts `text` with FILE set to `file`, writing into `into`: a stream of an
// empty file opened for writing that nothing was written to yet, and that
// the program writes nothing into until EndSpool. False, noted
// (system_failure.h), when the command could not be started.
bool StartSpool(Command& command, const std::string& text, const std::string& file, Stream& into);

// Waits for the command of StartSpool, gives how it ended in `status` and
// turns `into` to reading from its start through `buffer`. False, noted,
// where the command failed while the work file's file system was full: the
// file could not take the bytes, whatever the command's own failure says.
bool EndSpool(Command& command, Stream& into, uint8_t* buffer, int32_t size, CommandStatus& status);
