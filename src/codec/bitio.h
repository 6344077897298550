// Bit output into a byte stream, and bit input from a volume set that moves on
// to the next volume by itself.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "volume/sequence.h"

// The bit state of one coded stream, starting as BitFile{}: each encoder and
// each reader has its own and passes it to every call, so that several may
// run at once.
struct BitFile {
  uint16_t current_byte = 0;
  uint8_t bit_mask = 0x80;
  // Output: the message of the first put that failed, for the caller to
  // raise; nothing more is written after it.
  const char* failure = nullptr;
};

void OutputBitField(BitFile& bits, Stream* stream, uint32_t value, int count);
void CloseBitFile(BitFile& bits, Stream* stream);

// The decoders' contract (RleDecodeByte, HuffDecode, InputBit, InputBitField):
// chop may cut a coded stream between volumes at any byte, within a run or a
// code, and it decodes the same. Every byte they take comes through InputByte,
// so none reads past the stream's buffer or past the volume's length; where
// the volume is used up the next one is opened, and where the set has a gap
// (watch_gap) nothing more is read and gap_reached says so. The block decoders
// (HuffDecodeBlock, the walk's RLE8 blocks) read the buffer in place, only as
// far as both the buffer and the volume hold, and leave the rest to these.

// InputByte when the buffer is empty or the volume is used up: changes volumes
// and reads from the file.
uint8_t InputByteSlow(VolumeCursor& cursor);

// The next byte of the set's stream, opening the next volume first when the
// current one is used up. Both decoders call this per byte, so a byte already
// in the buffer of a volume that is not used up costs two compares.
inline uint8_t InputByte(VolumeCursor& cursor) {
  Stream* stream = cursor.stream;
  if (BufferLeft(stream) > 0 && TellStream(stream) != cursor.length) return static_cast<uint8_t>(GetByte(stream));
  return InputByteSlow(cursor);
}

inline int InputBit(BitFile& bits, VolumeCursor& cursor) {
  if (bits.bit_mask == 0x80) bits.current_byte = InputByte(cursor);
  int bit = (bits.current_byte & bits.bit_mask) != 0;
  bits.bit_mask >>= 1;
  if (bits.bit_mask == 0) bits.bit_mask = 0x80;
  return bit;
}

uint32_t InputBitField(BitFile& bits, VolumeCursor& cursor, int count);
