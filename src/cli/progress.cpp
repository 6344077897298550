/*
 * Shows on standard error how far the work on a file has come, when options.progress is set. One
 * global Progress holds the state: StartProgress resets it, ProgressStep reports from
 * progress.done and sets next_look, the byte count for the next report, and EndProgress or
 * AbandonProgress closes it. The text takes one of three forms: beside the console's line, on a
 * terminal line of its own, or as plain lines by tenths when standard error is no terminal.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "cli/command_line.h"
#include "platform/clock.h"
#include "platform/console.h"

Progress progress;

namespace {

constexpr int64_t REDRAW_NS = 250000000;  // four times a second
constexpr int64_t LOOK_BYTES = 1 << 20;   // on a terminal, the clock is read once a MiB

void WriteErrors(const std::string& text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

// 125 seconds give "2:05" and 3725 give "1:02:05".
std::string Duration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  }
  return text;
}

std::string Line(int64_t now_ns) {
  const int64_t percent = progress.total > 0 ? progress.done * 100 / progress.total : 100;
  const double seconds = static_cast<double>(now_ns - progress.started_ns) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(progress.done) / seconds : 0;
  std::string left = "?";
  // The average rate since the start is taken to hold: 25 MB of 100 MB done in 5 seconds is 5
  // MB/s, so 15 seconds are left. Without a rate the "?" stays.
  if (rate > 0) left = Duration(static_cast<int64_t>(static_cast<double>(progress.total - progress.done) / rate + 0.5));
  char text[200];
  std::snprintf(text, sizeof text, "%s%s%" PRId64 " of %" PRId64 " bytes, %d%%, %.1f MB/s, %s left", progress.pass,
                *progress.pass != '\0' ? ", " : "", progress.done, progress.total, static_cast<int>(percent),
                rate / 1e6, left.c_str());
  return text;
}

// Beside the console's line the text goes after the cursor, where the
// spinner turns (two blanks keep its column), and the cursor goes back.
void Draw(int64_t now_ns) {
  progress.drawn_ns = now_ns;
  const std::string text = Line(now_ns);
  if (progress.beside) {
    FlushConsole();
    const std::string named = *progress.pass != '\0' ? progress.name + ": " : "";
    // ESC 7 saves the cursor, ESC [K clears to the end of the line and ESC 8 restores the cursor.
    // An octal escape ends after three digits, so "\0337" is ESC and then '7'.
    WriteErrors("\0337  " + named + text + "\033[K\0338");
  } else {
    WriteErrors("\r" + progress.name + ": " + text + "\033[K");
  }
}

void SetNextLook() {
  if (progress.terminal) {
    progress.next_look = progress.done + LOOK_BYTES;
  } else {
    // Rounded up to the first count that reaches the next tenth: a total of 25 gives 3, since 2
    // bytes are still below 2.5. A total of 0 gives 0, which the next line moves past done.
    progress.next_look = (progress.total * (progress.tenths_shown + 1) + 9) / 10;
    if (progress.next_look <= progress.done) progress.next_look = progress.done + 1;
  }
}

}  // namespace

void StartProgress(const std::string& name, int64_t total) {
  if (!options.progress) return;
  if (progress.active) EndProgress();
  progress = Progress{};
  progress.active = true;
  progress.terminal = isatty(STDERR_FILENO) == 1;
  progress.beside = progress.terminal && ErrorsShareConsole();
  progress.name = name;
  progress.total = total;
  progress.started_ns = CalendarNanoseconds();
  SetNextLook();
}

void StartProgressPass(const std::string& name, const char* pass, int64_t total, int64_t started_ns) {
  StartProgress(name, total);
  if (!progress.active) return;
  progress.pass = pass;
  progress.started_ns = started_ns;
}

void ProgressStep() {
  const int64_t now = CalendarNanoseconds();
  if (progress.terminal) {
    if (now - progress.drawn_ns >= REDRAW_NS) Draw(now);
  } else {
    // A step over several tenths prints one line: going from 5 to 35 of 100 moves tenths_shown
    // from 0 to 3. The bound of 10 ends the loop when the total is 0.
    while (progress.tenths_shown < 10 && progress.done * 10 >= progress.total * (progress.tenths_shown + 1)) {
      ++progress.tenths_shown;
    }
    WriteErrors(progress.name + ": " + Line(now) + "\n");
  }
  SetNextLook();
}

void HideProgress() {
  if (!progress.active || !progress.beside || progress.drawn_ns == 0) return;
  FlushConsole();
  WriteErrors("\0337\033[K\0338");
  // Zero marks the text as gone, so a second call does nothing and the next ProgressStep draws at
  // once.
  progress.drawn_ns = 0;
}

// Unlike EndProgress, this leaves done as it stands and writes no closing figures.
void AbandonProgress() {
  if (!progress.active) return;
  if (progress.beside) {
    FlushConsole();
    WriteErrors("\0337\033[K\0338");
  } else if (progress.terminal) {
    WriteErrors("\n");
  }
  progress.active = false;
}

void EndProgress() {
  if (!progress.active) return;
  progress.done = progress.total;
  const int64_t now = CalendarNanoseconds();
  if (progress.beside) {
    FlushConsole();
    WriteErrors("\0337\033[K\0338");
  } else if (progress.terminal) {
    Draw(now);
    WriteErrors("\n");
  } else if (progress.tenths_shown < 10) {
    // Skipped once all ten tenths are out, as ProgressStep has then printed the 100% line.
    WriteErrors(progress.name + ": " + Line(now) + "\n");
  }
  progress.active = false;
}
