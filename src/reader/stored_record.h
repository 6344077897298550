// The bytes of a stored record straight from the volume, mapped a window at a
// time: splice writes each window to the file being rebuilt while other
// threads compute its CRC; verify computes it on a few threads. Outside floppy
// mode only: no thread runs while the program waits at a prompt.
#pragma once

#include <cstdint>

#include "reader/walk.h"

// At most this much of a volume is mapped at a time, which bounds the memory
// a stored record takes, whatever its size.
constexpr int64_t RECORD_WINDOW = 4 << 20;
// Less than this is taken through the volume's buffer, which costs no mapping.
constexpr int64_t RECORD_MAPPED_MIN = 256 << 10;

// Moves the current record's bytes that lie in the open volume into `sink`
// (nullptr: none), window by window, for as long as a window can be mapped;
// the block step takes the rest.
void MoveMappedRecordData(Walk& reading, VolumeCursor& volumes, Stream* sink);
