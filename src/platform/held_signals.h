// Threads that only compute leave the signals to the program's own thread:
// a signal that ends the run must find the console in a known state, so its
// handler must not run on a thread of a pool. Threads inherit the signal mask
// of the thread that starts them, so the signals are held while they start.
#pragma once

#include <signal.h>

struct HeldSignals {
  sigset_t previous;
};

// Blocks every signal but those a fault raises, for the calling thread.
HeldSignals HoldSignals();
void ReleaseSignals(const HeldSignals& held);
