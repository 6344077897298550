// A look at something that may end the program, taken in a child process so
// that the program goes on whatever it meets: the child prints nowhere, tells
// what it found through a pipe, and its end, by a fatal stop or otherwise,
// is only news to the parent.
#pragma once

#include <cstdint>
#include <string>

struct Aside {
  int pid = -1;
  int pipe = -1;  // the parent's end: reading; the child's: writing
};

// Forks. In the child gives true, with standard output and error on
// /dev/null and the signals that end a run at their default action, so that
// the child leaves nothing to clean up; in the parent gives false, and
// leaves `pid` at -1 when there is no child.
bool StartAside(Aside& aside);
// Whether this process is the child of a look aside.
bool InAside();
// The child: sends `count` bytes to the parent.
void TellParent(const Aside& aside, const void* bytes, int64_t count);
// The child: ends with exit code 0.
[[noreturn]] void EndAside(const Aside& aside);
// The parent: everything the child sent until it ended, and then waits for
// it; `finished` tells whether it ended by EndAside (a fatal stop ends it
// with another code, a signal without one).
std::string HearAside(Aside& aside, bool& finished);
