// Progress of the file being chopped, spliced or tested, on standard error,
// for -p: bytes done and the total, percent, rate and time left. On a
// terminal the line is redrawn in place at most four times a second (beside
// the console's line when both streams are one terminal, and taken away
// again when the file is done); elsewhere one line is written per tenth.
// Chop's passes over a file before its bytes go into the volumes (the CRC
// pass, the coding of modes 1 and 2) have lines of their own, each labelled
// with its pass.
#pragma once

#include <cstdint>
#include <string>

struct Progress {
  bool active = false;       // -p was given and a file is under way
  bool terminal = false;     // standard error is a terminal
  bool beside = false;       // ... the one standard output shows
  std::string name;          // the file, as the console names it
  const char* pass = "";     // the pass over it, "" for the one that moves its bytes
  int64_t total = 0;         // its bytes
  int64_t done = 0;          // of them, done
  int64_t next_look = 0;     // done at which the clock or the next tenth is looked at
  int64_t started_ns = 0;    // when the file began
  int64_t drawn_ns = 0;      // when the line was last drawn on a terminal
  int32_t tenths_shown = 0;  // lines written off a terminal
};
extern Progress progress;

void StartProgress(const std::string& name, int64_t total);
// A pass over the file before its record is written, labelled `pass`, begun
// at `started_ns` (CalendarNanoseconds), which is earlier than now where an
// encoder of the pool began it: beside the console's line too the file is
// named, since the line still names the file before it.
void StartProgressPass(const std::string& name, const char* pass, int64_t total, int64_t started_ns);
void ProgressStep();
// The file has `done` bytes done; cheap when nothing is due.
inline void ShowProgress(int64_t done) {
  if (progress.active && done >= progress.next_look) {
    progress.done = done;
    ProgressStep();
  }
}
// The file is done.
void EndProgress();
// The console is about to begin a new line: a line drawn beside it is taken
// away, to be drawn again beside the next.
void HideProgress();
// The run stops in the middle of the file: a terminal's line is taken away
// or ended, and no more is written.
void AbandonProgress();
