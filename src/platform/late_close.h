// The last descriptor of a removed file, closed while the program goes on.
//
// Removing the last name of a large file costs nothing while a descriptor
// still holds the file; the file system frees its blocks and its pages in the
// cache when the last descriptor is closed, some tens of milliseconds for a
// few hundred MiB. A replaced file's name goes at once, and its descriptor is
// closed here: a small file's on a thread of its own, while the program goes
// on with the next file; a large file's in a child process of its own, which
// may end after the program does.
#pragma once

// Closes `fd` on the closing thread, started the first time, or in a closing
// child; the caller gives the descriptor up. Waits while a few are still to be
// closed on the thread, or a few children are still closing: each one is a
// removed file's space not yet free. A descriptor still open when the program
// or a child ends is closed by the system then, so nothing is left to a
// signal, a fatal stop or SIGKILL. In a look aside (aside.h) the descriptor
// is closed at once.
void CloseLater(int fd);
