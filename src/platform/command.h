// A command the user gave, run by /bin/sh -c with FILE in its environment set
// to a volume's name, one volume a run: the volume goes into its standard
// input through a pipe (StartCommand), or its standard output writes the
// volume into a file (StartCommandWritingFile).
// The command starts with the signals at their default actions and none
// held, as any program the shell starts, and shares the terminal and the
// process group, so that Ctrl-C reaches it too; its standard error and the
// standard stream the pipe does not take are the program's own.
#pragma once

#include <cstdint>
#include <string>

struct Stream;

struct Command {
  int pid = -1;
  int fd = -1;       // the program's end of the pipe; -1 once a stream has it or it is closed
  std::string name;  // FILE, the volume's name
};

// How a command ended.
struct CommandStatus {
  bool exited = false;  // by exit, with `code`; else by the signal `signal_number`
  int code = 0;
  int signal_number = 0;
};

// Starts `text` with FILE set to `file`, its standard input a pipe the
// program writes into. False, with the reason noted
// (system_failure.h), when no pipe or process could be had. A command that
// runs is ended, killed and waited for, by the end of a stopped run
// (run_end.h) unless EndCommand came first. Writing into a command that has
// stopped reading fails with EPIPE: SIGPIPE never ends the program.
bool StartCommand(Command& command, const std::string& text, const std::string& file);

// Starts `text` with FILE set to `file` and its standard output the file open
// at `fd`, which it writes from the file's start (the program's descriptor
// shares the position): no pipe, so that a command that copies a file does
// so inside the kernel. The program keeps `fd`. False, with the reason noted,
// when no process could be had; ended as StartCommand's.
bool StartCommandWritingFile(Command& command, const std::string& text, const std::string& file, int fd);

// A stream of the pool over the command's pipe, written in order, never
// sought; it takes the pipe, which CloseStream closes. nullptr, the pipe
// closed, when the pool is full.
Stream* StreamOfCommand(Command& command);

// Writes out the stream's pending bytes and waits until the command has
// read every byte in the pipe, or has stopped reading; false when it stopped
// before the last, or a write failed. A pipe holds a volume's last megabyte
// however the command ends, so only this tells that it took them.
bool CommandTookAll(Stream* stream);

// Closes the pipe where the command still has it, then waits for the command
// to end: a command fed through its pipe sees the end of its input. The record is
// left without a process.
CommandStatus EndCommand(Command& command);

// Whether the command ended by exit code 0.
bool CommandSucceeded(const CommandStatus& status);

// The end of a stopped run (run_end.h): every command still running is
// killed and waited for, before anything is written into its pipe. Only what
// a signal handler may call.
void EndRunningCommands();
