#include "codec/bitio.h"

#include "cli/fatal.h"

BitFile bit_file;

void ResetBitFile() {
  bit_file.current_byte = 0;
  bit_file.bit_mask = 0x80;
}

// A count outside 1 to 32 writes nothing.
void OutputBitField(Stream* stream, uint32_t value, int count) {
  if (count < 1 || count > 32) return;
  for (uint32_t field_mask = 1u << (count - 1); field_mask != 0; field_mask >>= 1) {
    if (value & field_mask) bit_file.current_byte |= bit_file.bit_mask;
    bit_file.bit_mask >>= 1;
    if (bit_file.bit_mask == 0) {
      uint8_t byte = static_cast<uint8_t>(bit_file.current_byte);
      if (PutByte(stream, byte) != byte) FatalError(1, "Fatal error in OutputBit!\n");
      bit_file.current_byte = 0;
      bit_file.bit_mask = 0x80;
    }
  }
}

void CloseBitFile(Stream* stream) {
  if (bit_file.bit_mask == 0x80) return;
  uint8_t byte = static_cast<uint8_t>(bit_file.current_byte);
  if (PutByte(stream, byte) != byte) FatalError(1, "Fatal error in CloseBitFile!\n");
}

uint8_t InputByteSlow(VolumeCursor& source) {
  // The volume that opens here is not itself tested for being used up: one
  // that holds only its signature is a damaged set, reported by the read below.
  if (TellStream(source.stream) == source.length) {
    CloseVolume();
    ++source.index;
    OpenNextVolume();
    ReadVolumeSignature();
  }
  int byte = GetByte(source.stream);
  if (byte == STREAM_EOF) FatalError(1, "Fatal error in InputBit!\n");
  return static_cast<uint8_t>(byte);
}

// A count outside 1 to 32 reads nothing and gives 0.
uint32_t InputBitField(VolumeCursor& source, int count) {
  if (count < 1 || count > 32) return 0;
  uint32_t result = 0;
  for (uint32_t field_mask = 1u << (count - 1); field_mask != 0; field_mask >>= 1) {
    if (InputBit(source)) result |= field_mask;
  }
  return result;
}
