// The last descriptor of a removed file, closed on a thread of its own.
//
// Removing the last name of a large file costs nothing while a descriptor
// still holds the file; the file system frees its blocks and its pages in the
// cache when that descriptor is closed, some tens of milliseconds for a few
// hundred MiB. A replaced file's name goes at once, and its descriptor is
// closed here while the program goes on with the next file.
#pragma once

// Closes `fd` on the closing thread, started the first time; the caller gives
// the descriptor up. Waits while a few are still to be closed. A descriptor
// still open when the process ends is closed by the system then, so nothing is
// left to a signal or a fatal stop. In a look aside (aside.h) the descriptor
// is closed at once.
void CloseLater(int fd);
