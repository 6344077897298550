// RLE8: the byte-oriented run-length code of compression mode 1.
#pragma once

#include <cstdint>

#include "codec/bitio.h"

// The state of one run-length stream, starting as RleState{}: each encoder and
// each reader has its own and passes it to every call, so that several may
// run at once.
struct RleState {
  uint16_t pending = 0;
  int16_t counter = 0;
  int64_t control_pos = 0;  // encoder: where the open run's control byte stands
  // Encoder: the message of the first write to the output that failed, for
  // the caller to raise.
  const char* failure = nullptr;
};

void RleFinish(RleState& state, Stream* output);

// Every case that opens, closes or patches a run.
void RleEncodeByteSlow(RleState& state, uint8_t byte, Stream* output);

// Most bytes only lengthen the open run: a literal joins a literal run that is
// not full, or a copy a repeat run that is not full. Those cost a compare and,
// for a literal, a store into the stream's buffer.
inline void RleEncodeByte(RleState& state, uint8_t byte, Stream* output) {
  if (state.counter > 128 && state.counter < 254 && byte != state.pending && BufferLeft(output) > 0) {
    PutByte(output, static_cast<uint8_t>(state.pending));
    ++state.counter;
    state.pending = byte;
    return;
  }
  if (state.counter >= 1 && state.counter < 126 && byte == state.pending) {
    ++state.counter;
    return;
  }
  RleEncodeByteSlow(state, byte, output);
}

// RleEncodeByte for each of `count` bytes in turn, with the state held in
// registers between the bytes that only lengthen a run.
void RleEncodeBlock(RleState& state, const uint8_t* bytes, int64_t count, Stream* output);

// One decoded byte per call, from at most two bytes of input, each through
// InputByte (the decoders' contract, codec/bitio.h). Control bytes 0 and 128 are never written, but a
// damaged stream may hold them: the counter then runs below zero and wraps at
// 16 bits, which the readers must reproduce to stay in step.
inline uint16_t RleDecodeByte(RleState& state, VolumeCursor& cursor) {
  if (state.counter == 0) {
    state.counter = InputByte(cursor);
    state.pending = InputByte(cursor);
  } else if (state.counter > 128) {
    state.pending = InputByte(cursor);
  }
  state.counter = static_cast<int16_t>(static_cast<uint16_t>(state.counter) - 1u);
  if (state.counter == 128) state.counter = 0;
  return state.pending;
}
