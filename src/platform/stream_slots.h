// The stream pool's table of slots, which the streams (stream.cpp) and the
// files that replace others by name (replacement.cpp) share; nothing outside
// platform/ includes it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

#include "platform/stream.h"

// A command has at most a volume, an input file and the work file open, and a
// second look at a file for the skip test; the pool leaves room to spare.
constexpr int MAX_STREAMS = 8;

// What becomes of a stream's file when the run is abandoned before the file
// is finished, by a fatal stop or by a signal. A signal handler reads these,
// so the paths are written before the action is set, and the action is
// cleared before anything else changes.
// REMOVE deletes the file at `path`. LINK gives the unnamed file that `path`
// reaches (/proc/self/fd/N, while the file is open) the name `target`; MOVE
// gives the file at `path` that name. Neither ever takes a name that exists.
enum AbandonAction : sig_atomic_t { ABANDON_NOTHING, ABANDON_REMOVE, ABANDON_LINK, ABANDON_MOVE };
constexpr size_t HOST_PATH_SIZE = 4096;
struct Abandonment {
  volatile sig_atomic_t action = ABANDON_NOTHING;
  char path[HOST_PATH_SIZE] = {};
  char target[HOST_PATH_SIZE] = {};
};

// A file of OpenReplacement: whether a file of its name was there when it
// was opened, and whether the new one is unnamed until it takes the name.
struct Replacement {
  bool replaces = false;
  bool unnamed = false;
  std::string target;  // the name it takes; "" for a stream that is no replacement
};

struct StreamSlots {
  Stream streams[MAX_STREAMS];
  Abandonment abandonments[MAX_STREAMS];
  Replacement replacements[MAX_STREAMS];
};
extern StreamSlots stream_slots;

void SetAbandonment(int slot, AbandonAction action, const std::string& path, const std::string& target = "");
void ClearAbandonment(int slot);
// Gives the file at `from` the name `to` where no file of that name exists,
// and removes `from` either way. Only what a signal handler may call.
bool MoveWithoutReplacing(const char* from, const char* to);
// The slot of a stream of the pool; -1 for a stream of the caller's own,
// outside the table.
int SlotOf(const Stream* s);
// The first slot without a file; MAX_STREAMS when all are taken.
int FreeSlot();
// The slot's stream, started on `fd` with the slot's own buffer.
Stream* StartSlot(int slot, int fd, StreamMode mode);
