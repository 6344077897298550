#include "codec/rle8.h"

#include "platform/stream.h"

namespace {

constexpr const char* WRITE_FAILURE = "\nError writing work file.\n";

// A failed write is noted and the coding goes on, on a stream that is already
// failed; the caller stops at the end of the block and raises it.
void Put(RleState& state, Stream* output, uint8_t byte) {
  if (PutByte(output, byte) == STREAM_EOF && state.failure == nullptr) state.failure = WRITE_FAILURE;
}

void SeekTo(RleState& state, Stream* output, int64_t position) {
  if (!SeekStream(output, position) && state.failure == nullptr) state.failure = WRITE_FAILURE;
}

void SeekToEnd(RleState& state, Stream* output) {
  if (!SeekStreamEnd(output) && state.failure == nullptr) state.failure = WRITE_FAILURE;
}

// Each run gets a placeholder where its control byte belongs, since the
// control byte is only known when the run closes.
void OpenRun(RleState& state, Stream* output, uint8_t byte) {
  state.control_pos = TellStream(output);
  state.counter = 1;
  state.pending = byte;
  Put(state, output, 0x00);
}

void PatchControlByte(RleState& state, Stream* output, int16_t control) {
  // The encoder's stream stands at its end, and the control byte of a run is
  // mostly still in the buffer, not yet in the file: then the patch is a store.
  if (PatchBuffered(output, state.control_pos, static_cast<uint8_t>(control))) return;
  SeekTo(state, output, state.control_pos);
  Put(state, output, static_cast<uint8_t>(control));
  SeekToEnd(state, output);
}

}  // namespace

void RleEncodeByteSlow(RleState& state, uint8_t byte, Stream* output) {
  if (state.counter == 0) {
    OpenRun(state, output, byte);
  } else if (state.counter > 128) {
    if (byte != state.pending) {
      Put(state, output, static_cast<uint8_t>(state.pending));
      ++state.counter;
      state.pending = byte;
    } else {
      // The literal run closes without pending, which opens a repeat run with byte.
      PatchControlByte(state, output, static_cast<int16_t>(state.counter - 1));
      state.control_pos = TellStream(output);
      Put(state, output, 0x00);
      state.counter = 2;
    }
  } else if (byte == state.pending) {
    ++state.counter;
  } else if (state.counter == 1) {
    // The placeholder already written becomes the literal run's control byte.
    Put(state, output, static_cast<uint8_t>(state.pending));
    state.pending = byte;
    state.counter = 130;
  } else {
    Put(state, output, static_cast<uint8_t>(state.pending));
    PatchControlByte(state, output, state.counter);
    OpenRun(state, output, byte);
  }

  // A run never stands for more than 127 bytes: 127 is a full repeat run, 255 a full literal run.
  if ((state.counter & 127) == 127) {
    Put(state, output, static_cast<uint8_t>(state.pending));
    PatchControlByte(state, output, state.counter);
    state.counter = 0;
  }
}

void RleEncodeBlock(RleState& state, const uint8_t* bytes, int64_t count, Stream* output) {
  const uint8_t* end = bytes + count;
  int16_t counter = state.counter;
  uint16_t pending = state.pending;
  uint8_t* pos = BufferCursor(output);
  uint8_t* limit = BufferLimit(output);
  while (bytes < end) {
    uint8_t byte = *bytes++;
    if (counter > 128 && counter < 254 && byte != pending && pos < limit) {
      *pos++ = static_cast<uint8_t>(pending);
      ++counter;
      pending = byte;
    } else if (counter >= 1 && counter < 126 && byte == pending) {
      ++counter;
    } else {
      state.counter = counter;
      state.pending = pending;
      SetBufferCursor(output, pos);
      RleEncodeByteSlow(state, byte, output);
      counter = state.counter;
      pending = state.pending;
      pos = BufferCursor(output);
      limit = BufferLimit(output);
    }
  }
  state.counter = counter;
  state.pending = pending;
  SetBufferCursor(output, pos);
}

void RleFinish(RleState& state, Stream* output) {
  if (state.counter == 0) return;
  Put(state, output, static_cast<uint8_t>(state.pending));
  PatchControlByte(state, output, state.counter);
}
