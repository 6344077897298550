// Joining CRCs of neighbouring pieces, for the archive CRC and the long form's
// CRC-32C alike. Each register update is linear over GF(2): the register after
// a piece is the register before it moved over as many zero bytes, XOR the
// register over the piece started at 0. So pieces may be checked apart, on
// several threads, and joined exactly.
#pragma once

#include <cstdint>

// The archive register moved over `count` zero bytes. Call from one thread at
// a time until the first call has built the tables (StartCrcWorkers makes it).
uint32_t ShiftCrc(uint32_t crc, uint64_t count);

// The same for a CRC-32C register.
uint32_t ShiftCrc32c(uint32_t crc, uint64_t count);

// The register over a piece whose register before it was `before`, given the
// register over the piece alone started at 0 (`piece`) and its length.
inline uint32_t JoinCrc(uint32_t before, uint32_t piece, uint64_t piece_count) {
  return ShiftCrc(before, piece_count) ^ piece;
}

inline uint32_t JoinCrc32c(uint32_t before, uint32_t piece, uint64_t piece_count) {
  return ShiftCrc32c(before, piece_count) ^ piece;
}
