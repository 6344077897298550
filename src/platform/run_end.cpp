#include "platform/run_end.h"

#include "platform/staged_files.h"
#include "platform/stream.h"

// The streams first: a staged file's stream is closed before the file is
// removed.
void EndRunAtStop() {
  CloseStreamPool();
  AbandonStagedFiles();
}

void EndRunAtSignal() {
  AbandonStreamPool();
  AbandonStagedFiles();
}
