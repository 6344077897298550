// The last descriptor of a removed file, closed in a child process of its own.
//
// Removing the last name of a large file costs nothing while a descriptor
// still holds the file; the file system frees its blocks and its pages in the
// cache when the last descriptor is closed, some tens of milliseconds for a
// few hundred MiB. A thread of the program cannot take that off the run: the
// process ends only once its every close has returned. A child that holds the
// file and closes it after the program has let go of it can, and may end
// after the program does.
#pragma once

// Hands `fd` to a closing child and closes the program's own copy; the caller
// gives the descriptor up. Waits while a few children are still closing, each
// one a removed file's space not yet free. Where no child can be made, `fd`
// is closed here. A child ends by itself once its close returns; should it be
// killed first, the system closes the descriptor then, so nothing is left.
void CloseLater(int fd);
