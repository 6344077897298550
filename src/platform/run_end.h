// The end of a run that stops before its work is done, in one place: a fatal
// stop (FatalError, a console that cannot be written) and a signal that ends
// the run leave the same files behind. A command still running (command.h)
// is killed first, a file of OpenReplacement goes as stream.h says, every
// staged file and stand-in (staged_files.h) is removed, and the files they
// were to replace stay as they were.
#pragma once

// A fatal stop: every stream of the pool still open is written out and
// closed, errors ignored, then the staged files are removed.
void EndRunAtStop();

// A signal that ends the run: the files are left as at a fatal stop, without
// writing anything out. Only what a signal handler may call.
void EndRunAtSignal();
