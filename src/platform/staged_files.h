// Files that take their names together: each is written under a temporary
// name beside the name it is to have, and all of them get their names at once
// when the last is complete, so that the files they replace are replaced
// whole or not at all. A run that ends before then, by a fatal stop or by a
// signal (run_end.h), removes them and leaves the files of those names as
// they were.
#pragma once

#include <string>
#include <string_view>

struct Stream;

// Creates a new file for writing under a temporary name (a dot, its name, a
// dot, a tilde and the process id) in the directory of `path`; it is to take
// the name `target`, the host path that HostPathToCreate gives `path`, which
// the caller may know without a look at the directory. No signal comes between the
// file and the note that removes it. Closing its stream leaves it
// staged. nullptr when it cannot be created, when that name is held by
// something other than a file or a symbolic link (a directory, a FIFO, a
// device), or by a file this process may not write.
Stream* OpenStagedFile(std::string_view path, const std::string& target);

// The host path the file staged for `path` is written under; "" when none is.
std::string StagedFileOf(std::string_view path);

// Creates an empty file under the name itself, only where nothing has that
// name, opened for writing and locked (LockStream): it holds the name for a
// staged file while the files are written. The run removes it should it end
// before CommitStagedFiles, which leaves it to the staged file of its name,
// or before a file of OpenReplacement takes its name (NameOverStandIn).
// nullptr when the name exists or the file cannot be created; a stream whose
// lock another run took first (LockStream then gives false) is not removed.
Stream* OpenStandIn(std::string_view path);

// Gives every staged file its name, in the order they were staged, with the
// signals held so that none can stop it halfway. Gives "" when all took their
// names, else the path (as given to OpenStagedFile) of the one that could not:
// then none of them has, and all are removed. Nothing is staged afterwards.
std::string CommitStagedFiles();

// Gives a file of OpenReplacement its name (NameReplacement, stream.h) where a
// stand-in may hold that name: the stand-in the file has taken the name of is
// no longer removed, with no signal between the two. False as for
// NameReplacement.
bool NameOverStandIn(Stream* stream);

// Removes every staged file and stand-in, for the end of a stopped run
// (run_end.h); only what a signal handler may call.
void AbandonStagedFiles();
