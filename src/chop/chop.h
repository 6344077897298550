// Command c: writes a volume set from files.
#pragma once

#include <cstdint>

void Chop();

struct ChunkResult {
  int64_t written = 0;
  int64_t consumed = 0;
};

// Writes the first bytes of `buffer` into the open volume, as many as `space`
// allows (-1: all of them).
ChunkResult WriteVolumeChunk(const uint8_t* buffer, int64_t count, int64_t space);
