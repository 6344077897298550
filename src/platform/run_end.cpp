#include "platform/run_end.h"

#include "platform/command.h"
#include "platform/staged_files.h"
#include "platform/stream.h"

// The commands first: a pipe that no one reads would hold up the flush of
// its stream. Then the streams: a staged file's stream is closed before the
// file is removed.
void EndRunAtStop() {
  EndRunningCommands();
  CloseStreamPool();
  AbandonStagedFiles();
}

void EndRunAtSignal() {
  EndRunningCommands();
  AbandonStreamPool();
  AbandonStagedFiles();
}
