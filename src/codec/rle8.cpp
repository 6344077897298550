#include "codec/rle8.h"

#include "cli/fatal.h"
#include "platform/stream.h"

RleState rle;

namespace {

void Put(Stream* output, uint8_t byte) {
  if (PutByte(output, byte) == STREAM_EOF) FatalError(1, "\nError writing work file.\n");
}

void SeekTo(Stream* output, int64_t position) {
  if (!SeekStream(output, position)) FatalError(1, "\nError writing work file.\n");
}

void SeekToEnd(Stream* output) {
  if (!SeekStreamEnd(output)) FatalError(1, "\nError writing work file.\n");
}

// Each run gets a placeholder where its control byte belongs, since the
// control byte is only known when the run closes.
void OpenRun(Stream* output, uint8_t byte) {
  rle.control_pos = TellStream(output);
  rle.counter = 1;
  rle.pending = byte;
  Put(output, 0x00);
}

void PatchControlByte(Stream* output, int16_t control) {
  // The encoder's stream stands at its end, and the control byte of a run is
  // mostly still in the buffer, not yet in the file: then the patch is a store.
  if (rle.control_pos >= output->buffer_offset && rle.control_pos < TellStream(output)) {
    output->buffer[rle.control_pos - output->buffer_offset] = static_cast<uint8_t>(control);
    return;
  }
  SeekTo(output, rle.control_pos);
  Put(output, static_cast<uint8_t>(control));
  SeekToEnd(output);
}

}  // namespace

void RleReset() { rle.counter = 0; }

void RleEncodeByteSlow(uint8_t byte, Stream* output) {
  if (rle.counter == 0) {
    OpenRun(output, byte);
  } else if (rle.counter > 128) {
    if (byte != rle.pending) {
      Put(output, static_cast<uint8_t>(rle.pending));
      ++rle.counter;
      rle.pending = byte;
    } else {
      // The literal run closes without pending, which opens a repeat run with byte.
      PatchControlByte(output, static_cast<int16_t>(rle.counter - 1));
      rle.control_pos = TellStream(output);
      Put(output, 0x00);
      rle.counter = 2;
    }
  } else if (byte == rle.pending) {
    ++rle.counter;
  } else if (rle.counter == 1) {
    // The placeholder already written becomes the literal run's control byte.
    Put(output, static_cast<uint8_t>(rle.pending));
    rle.pending = byte;
    rle.counter = 130;
  } else {
    Put(output, static_cast<uint8_t>(rle.pending));
    PatchControlByte(output, rle.counter);
    OpenRun(output, byte);
  }

  // A run never stands for more than 127 bytes: 127 is a full repeat run, 255 a full literal run.
  if ((rle.counter & 127) == 127) {
    Put(output, static_cast<uint8_t>(rle.pending));
    PatchControlByte(output, rle.counter);
    rle.counter = 0;
  }
}

void RleEncodeBlock(const uint8_t* bytes, int64_t count, Stream* output) {
  const uint8_t* end = bytes + count;
  int16_t counter = rle.counter;
  uint16_t pending = rle.pending;
  uint8_t* pos = output->pos;
  uint8_t* limit = output->limit;
  while (bytes < end) {
    uint8_t byte = *bytes++;
    if (counter > 128 && counter < 254 && byte != pending && pos < limit) {
      *pos++ = static_cast<uint8_t>(pending);
      ++counter;
      pending = byte;
    } else if (counter >= 1 && counter < 126 && byte == pending) {
      ++counter;
    } else {
      rle.counter = counter;
      rle.pending = pending;
      output->pos = pos;
      RleEncodeByteSlow(byte, output);
      counter = rle.counter;
      pending = rle.pending;
      pos = output->pos;
      limit = output->limit;
    }
  }
  rle.counter = counter;
  rle.pending = pending;
  output->pos = pos;
}

void RleFinish(Stream* output) {
  if (rle.counter == 0) return;
  Put(output, static_cast<uint8_t>(rle.pending));
  PatchControlByte(output, rle.counter);
}
