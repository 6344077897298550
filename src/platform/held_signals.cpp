#include "platform/held_signals.h"

#include <pthread.h>

#include <initializer_list>

HeldSignals HoldSignals() {
  sigset_t all;
  sigfillset(&all);
  // A fault is delivered to the thread that made it and cannot wait.
  for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&all, fault);
  HeldSignals held;
  pthread_sigmask(SIG_BLOCK, &all, &held.previous);
  return held;
}

void ReleaseSignals(const HeldSignals& held) { pthread_sigmask(SIG_SETMASK, &held.previous, nullptr); }
