// The volume cursor of the running command (c, s, t or r). Only the commands
// name it: everything below them takes the cursor as a parameter, which is
// called `cursor` too, so this header stays out of every file below them.
#pragma once

#include "volume/sequence.h"

inline VolumeCursor cursor;
