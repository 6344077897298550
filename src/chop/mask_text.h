// A mask of the command line as text: as it was typed, and whether it holds
// wildcards.
#pragma once

#include <string>

#include "cli/command_line.h"

// The argument as typed, with its drive.
std::string TypedPath(const FileSpec& entry);

bool HasDosWildcards(const FileSpec& entry);

// In the long form a mask is the shell's pattern too, whose classes [...] are
// wildcards as well.
bool HasWildcards(const FileSpec& entry);
