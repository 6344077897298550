#include "codec/bitio.h"

#include "cli/fatal.h"

// A count outside 1 to 32 writes nothing. The bits go in as many at a time as
// the current byte has room for; a byte is still put the moment its last bit is set.
void OutputBitField(BitFile& bits, Stream* stream, uint32_t value, int count) {
  if (count < 1 || count > 32 || bits.failure != nullptr) return;
  uint32_t current = bits.current_byte;
  int room = __builtin_ctz(bits.bit_mask) + 1;  // free bits of the current byte, 1 to 8
  while (count > 0) {
    int taken = count < room ? count : room;
    count -= taken;
    room -= taken;
    current |= ((value >> count) & ((1u << taken) - 1)) << room;
    if (room == 0) {
      uint8_t byte = static_cast<uint8_t>(current);
      if (PutByte(stream, byte) != byte) {
        bits.failure = "Fatal error in OutputBit!\n";
        return;
      }
      current = 0;
      room = 8;
    }
  }
  bits.current_byte = static_cast<uint16_t>(current);
  bits.bit_mask = static_cast<uint8_t>(1u << (room - 1));
}

void CloseBitFile(BitFile& bits, Stream* stream) {
  if (bits.bit_mask == 0x80 || bits.failure != nullptr) return;
  uint8_t byte = static_cast<uint8_t>(bits.current_byte);
  if (PutByte(stream, byte) != byte) bits.failure = "Fatal error in CloseBitFile!\n";
}

uint8_t InputByteSlow(VolumeCursor& cursor) {
  // The volume that opens here is not itself tested for being used up: one
  // that holds only its signature is a damaged set, reported by the read below.
  if (TellStream(cursor.stream) == cursor.length) {
    if (cursor.gap_reached) return 0;
    if (cursor.watch_gap && !StreamGoesOn(cursor, cursor.index, cursor.length, true)) {
      cursor.gap_reached = true;
      return 0;
    }
    CloseVolume(cursor);
    ++cursor.index;
    OpenNextVolume(cursor);
    ReadVolumeSignature(cursor);
  }
  int byte = GetByte(cursor.stream);
  if (byte == STREAM_EOF) FatalError(1, "Fatal error in InputBit!\n");
  return static_cast<uint8_t>(byte);
}

// A count outside 1 to 32 reads nothing and gives 0.
uint32_t InputBitField(BitFile& bits, VolumeCursor& cursor, int count) {
  if (count < 1 || count > 32) return 0;
  uint32_t result = 0;
  for (uint32_t field_mask = 1u << (count - 1); field_mask != 0; field_mask >>= 1) {
    if (InputBit(bits, cursor)) result |= field_mask;
  }
  return result;
}
