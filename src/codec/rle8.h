// RLE8: the byte-oriented run-length code of compression mode 1.
#pragma once

#include <cstdint>

#include "codec/bitio.h"

struct RleState {
  uint16_t pending = 0;
  int16_t counter = 0;
  int64_t control_pos = 0;  // encoder: where the open run's control byte stands
};
extern RleState rle;

void RleReset();
void RleEncodeByte(uint8_t byte, Stream* output);
void RleFinish(Stream* output);

// One decoded byte per call. Control bytes 0 and 128 are never written, but a
// damaged stream may hold them: the counter then runs below zero and wraps at
// 16 bits, which the readers must reproduce to stay in step.
inline uint16_t RleDecodeByte(VolumeCursor& source) {
  if (rle.counter == 0) {
    rle.counter = InputByte(source);
    rle.pending = InputByte(source);
  } else if (rle.counter > 128) {
    rle.pending = InputByte(source);
  }
  rle.counter = static_cast<int16_t>(static_cast<uint16_t>(rle.counter) - 1u);
  if (rle.counter == 128) rle.counter = 0;
  return rle.pending;
}
