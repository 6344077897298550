#include "codec/crc_combine.h"

#include "codec/crc.h"

namespace {

// moves[k] is the move over 2^k zero bytes, as the images of the 32 register
// bits; any count is the product of the moves of its set bits, which commute.
constexpr int MOVES = 64;
uint32_t moves[MOVES][32];
bool moves_built = false;

uint32_t Apply(const uint32_t (&move)[32], uint32_t crc) {
  uint32_t result = 0;
  for (int bit = 0; crc != 0; ++bit, crc >>= 1) {
    if (crc & 1) result ^= move[bit];
  }
  return result;
}

void BuildMoves() {
  for (int bit = 0; bit < 32; ++bit) moves[0][bit] = UpdateCrcByte(1u << bit, 0);
  for (int k = 1; k < MOVES; ++k) {
    for (int bit = 0; bit < 32; ++bit) moves[k][bit] = Apply(moves[k - 1], moves[k - 1][bit]);
  }
  moves_built = true;
}

}  // namespace

uint32_t ShiftCrc(uint32_t crc, uint64_t count) {
  if (!moves_built) BuildMoves();
  for (int k = 0; count != 0; ++k, count >>= 1) {
    if (count & 1) crc = Apply(moves[k], crc);
  }
  return crc;
}
