#include "codec/crc_combine.h"

#include "codec/crc.h"
#include "codec/crc32c.h"

namespace {

// moves[k] is the move over 2^k zero bytes, as the images of the 32 register
// bits; any count is the product of the moves of its set bits, which commute.
// Only the first move depends on the polynomial.
constexpr int MOVES = 64;
struct CrcMoves {
  uint32_t moves[MOVES][32];
  bool built = false;
};
CrcMoves archive_moves;
CrcMoves crc32c_moves;

uint32_t Apply(const uint32_t (&move)[32], uint32_t crc) {
  uint32_t result = 0;
  for (int bit = 0; crc != 0; ++bit, crc >>= 1) {
    if (crc & 1) result ^= move[bit];
  }
  return result;
}

// The register's step over one byte, of the CRC's own polynomial.
using ByteStep = uint32_t (*)(uint32_t crc, uint8_t byte);

// moves[0], one zero byte, from the byte step; the others from it.
void BuildMoves(CrcMoves& m, ByteStep step) {
  for (int bit = 0; bit < 32; ++bit) m.moves[0][bit] = step(1u << bit, 0);
  for (int k = 1; k < MOVES; ++k) {
    for (int bit = 0; bit < 32; ++bit) m.moves[k][bit] = Apply(m.moves[k - 1], m.moves[k - 1][bit]);
  }
  m.built = true;
}

// The moves are built the first time they are wanted.
uint32_t Shift(CrcMoves& m, ByteStep step, uint32_t crc, uint64_t count) {
  if (!m.built) BuildMoves(m, step);
  for (int k = 0; count != 0; ++k, count >>= 1) {
    if (count & 1) crc = Apply(m.moves[k], crc);
  }
  return crc;
}

}  // namespace

uint32_t ShiftCrc(uint32_t crc, uint64_t count) { return Shift(archive_moves, UpdateCrcByte, crc, count); }

uint32_t ShiftCrc32c(uint32_t crc, uint64_t count) { return Shift(crc32c_moves, UpdateCrc32cByte, crc, count); }
