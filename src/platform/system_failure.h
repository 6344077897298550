// Why the last system call on a file failed, for the line that a failure
// adds on standard error: "sundra: PATH: REASON". Each thread keeps its own
// note, as it keeps its own errno; every call on a file that may fail starts
// by forgetting it, so the note is always that of the last such call.
#pragma once

#include <string>

struct SystemFailure {
  std::string path;  // the file as typed or as found
  int error = 0;     // errno; 0 when nothing failed
};

void ForgetSystemFailure();
// errno as it is now, with the path it concerns.
void NoteSystemFailure(const std::string& path);
// errno as it is now, with the path the kernel gives the open file `fd`.
void NoteFileFailure(int fd);
// Gives the note and forgets it.
SystemFailure TakeSystemFailure();
// Puts a note taken on another thread back, to be raised on this one.
void RestoreSystemFailure(const SystemFailure& failure);
// "sundra: PATH: REASON\n"; "" when nothing failed.
std::string SystemFailureLine(const SystemFailure& failure);
