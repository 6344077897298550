// Files written in place of others, or where there are none, which take
// their name only once they are whole: over the stream pool (stream.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stream.h"

// What a run that ends before CommitReplacement leaves of a new file where no
// file of its name was there: the bytes written so far under the name (a
// rebuilt file, as far as it came), or nothing (a file that is whole or no use).
enum class PartialFile : uint8_t { KEEP, DROP };

// Writes a file in place of the one HostPathToCreate names for `path`, or
// where there is none: the bytes go into a new file without a name in the
// same directory, which takes the name only at CommitReplacement. A file it
// replaces passes on its permission bits 0777 and nothing else. Should the
// run end before that, by a fatal stop or a signal, a file that was there is
// left exactly as it was and the new one is gone; where there was none, the
// bytes written so far take the name with PartialFile::KEEP, with the
// default permission bits, unless a file of the name has appeared meanwhile
// (SIGKILL leaves nothing). nullptr when the file cannot be created.
Stream* OpenReplacement(std::string_view path, PartialFile partial);
// The same for a Linux path, taken as it is.
Stream* OpenHostReplacement(const std::string& host_path, PartialFile partial);

// Flushes a stream of OpenReplacement and gives its file the name; false
// when a byte could not be written or the file could not be named, and
// nothing of the new file is left then. A new file never takes the name of a
// file that appeared while it was written; one that may take the name of a
// stand-in (OpenStandIn) is named by NameOverStandIn (staged_files.h), which
// leaves the stand-in to it. The stream stays open, and a lock taken on it
// before holds, until CloseStream.
bool NameReplacement(Stream* stream);
// NameReplacement, then the stream is closed; it is gone either way.
bool CommitReplacement(Stream* stream);

// Closes a stream of OpenReplacement and leaves nothing of its file: a file
// it would replace stays as it was, and where there was none, none is made.
void DiscardReplacement(Stream* stream);
