// Paths as the program writes them, and the Linux files they name.
//
// The program speaks DOS paths: an optional drive prefix "X:", '\' or '/' as
// separators, names upper-cased. There is one Linux tree, so the drive is kept
// in every text but ignored here: a drive-relative path is relative to the
// current directory and a rooted one to /. Each component is found the way DOS
// would find it: the entry spelled exactly so, else the first entry (in byte
// order) that differs from it only in ASCII case, else the entry whose 8.3 name
// it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/short_names.h"

// The Linux path for a program path. Components that name nothing are kept as
// spelled, so a file about to be created gets the program's own spelling.
std::string HostPath(std::string_view path);

// The Linux path of a file about to be created or replaced. The made-up 8.3
// names are for finding files to read: a file is only ever replaced under its
// own name, the entry of its directory spelled so or differing from it only in
// ASCII case (README.TXT replaces readme.txt, as on DOS), and is otherwise
// created new as spelled. The directories are found as by HostPath.
std::string HostPathToCreate(std::string_view path);

// Whether two names differ at most in the case of a to z.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Whether a component names a directory entry: its host name in any case, or
// its 8.3 name where the component is an 8.3 name itself. A longer name is
// that name alone: SET.S100 is never the SET.S10 its cut form would be.
bool EntryAnswersTo(const DirectoryEntry& entry, std::string_view component);
// Whether a listing of a directory (ListDirectory) holds the file that a
// program path in it names, as EntryAnswersTo finds it. One listing stands for
// many look-ups of names that may be missing, each of which would list the
// directory.
bool ListingHolds(const std::vector<DirectoryEntry>& entries, std::string_view path);

// A program path without its drive prefix, if it has one.
std::string_view WithoutDrive(std::string_view path);

// The Linux directory that holds the file a program path names: its part up to
// the last separator (or the drive prefix), through HostPath; "." when that
// part is empty.
std::string HostDirectoryOf(std::string_view path);

// The part of a program path after its directory part.
std::string_view LastComponentOf(std::string_view path);

// `text` as one word for the shell, for a command a message asks the user to
// enter: as it is where the shell takes every character literally, else in
// single quotes.
std::string ShellWord(std::string_view text);
