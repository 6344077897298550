// Joining archive CRCs of neighbouring pieces. The register update is linear
// over GF(2): the register after a piece is the register before it moved over
// as many zero bytes, XOR the register over the piece started at 0. So pieces
// may be checked apart, on several threads, and joined exactly.
#pragma once

#include <cstdint>

// The register moved over `count` zero bytes. Call from one thread at a time:
// the first call builds its tables.
uint32_t ShiftCrc(uint32_t crc, uint64_t count);

// The register over a piece whose register before it was `before`, given the
// register over the piece alone started at 0 (`piece`) and its length.
inline uint32_t JoinCrc(uint32_t before, uint32_t piece, uint64_t piece_count) {
  return ShiftCrc(before, piece_count) ^ piece;
}
