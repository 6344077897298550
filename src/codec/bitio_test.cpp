#include "codec/bitio.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <utility>

#include "support/codec_test_support.h"

namespace {

using namespace codec_test;

// The decoder's bit state, as a reader keeps it.
BitFile input_bits;

struct BitCase {
  const char* name;
  std::vector<std::pair<uint32_t, int>> fields;  // value, count
  Bytes bytes;
};

const BitCase BIT_CASES[] = {
    {"one byte", {{0x41, 8}}, {0x41}},
    {"ten bits", {{0x3FF, 10}}, {0xFF, 0xC0}},
    {"sixteen bits", {{0xABCD, 16}}, {0xAB, 0xCD}},
    {"escape, byte, bit", {{1, 1}, {0x41, 8}, {1, 1}}, {0xA0, 0xC0}},
    {"thirty-two bits", {{0x80000001u, 32}}, {0x80, 0x00, 0x00, 0x01}},
    {"only the low bits count", {{0xFFFFFFF5u, 4}, {0x10, 4}}, {0x50}},
    {"fields across bytes", {{5, 3}, {0x1F, 5}, {2, 2}, {0x1FF, 9}}, {0xBF, 0xBF, 0xE0}},
};

uint32_t LowBits(uint32_t value, int count) { return count == 32 ? value : value & ((1u << count) - 1); }

TEST(BitOutput, WritesEveryCase) {
  ScratchDir scratch;
  for (const BitCase& c : BIT_CASES) {
    int bits = 0;
    Bytes written = WriteWorkFile([&](Stream* stream) {
      BitFile output;
      for (auto [value, count] : c.fields) {
        OutputBitField(output, stream, value, count);
        bits += count;
        // A byte goes out the moment its last bit is set, never later.
        EXPECT_EQ(TellStream(stream), bits / 8) << c.name;
      }
      CloseBitFile(output, stream);
      EXPECT_EQ(output.failure, nullptr) << c.name;
    });
    EXPECT_EQ(written, c.bytes) << c.name;
  }
}

TEST(BitInput, ReadsEveryCaseWithoutReadingAhead) {
  ScratchDir scratch;
  for (const BitCase& c : BIT_CASES) {
    WriteVolumeSet({c.bytes});
    OpenVolumeSet();
    input_bits = BitFile{};
    int bits = 0;
    for (auto [value, count] : c.fields) {
      uint32_t read =
          count == 1 ? static_cast<uint32_t>(InputBit(input_bits, cursor)) : InputBitField(input_bits, cursor, count);
      EXPECT_EQ(read, LowBits(value, count)) << c.name;
      bits += count;
      EXPECT_EQ(TellStream(cursor.stream), 12 + (bits + 7) / 8) << c.name;
    }
    while (input_bits.bit_mask != 0x80) EXPECT_EQ(InputBit(input_bits, cursor), 0) << c.name << ": padding";
    EXPECT_TRUE(ConsumedExactly(0)) << c.name;
    CloseVolume(cursor);
  }
}

TEST(BitInput, MovesToTheNextVolumeInTheMiddleOfAField) {
  ScratchDir scratch;
  WriteVolumeSet({{0xA5}});
  WriteFileBytes("T.S01", Join({SIGNATURE_1_0, {0x3C, 0x99}}));
  OpenVolumeSet();
  input_bits = BitFile{};
  EXPECT_EQ(InputBitField(input_bits, cursor, 4), 0xAu);
  EXPECT_EQ(InputBitField(input_bits, cursor, 12), 0x53Cu);
  EXPECT_EQ(cursor.index, 1);
  EXPECT_EQ(cursor.length, 12 + 2);
  EXPECT_EQ(cursor.version, 100);
  EXPECT_EQ(TellStream(cursor.stream), 12 + 1);
  EXPECT_EQ(InputBitField(input_bits, cursor, 8), 0x99u);
  EXPECT_TRUE(ConsumedExactly(1));
}

// The readers change volumes themselves between two symbols; the bits of the
// old volume's last byte still come first.
TEST(BitInput, ReadsHeldBitsBeforeTheNextVolume) {
  ScratchDir scratch;
  WriteVolumeSet({{0xA5}, {0x3C}});
  OpenVolumeSet();
  input_bits = BitFile{};
  EXPECT_EQ(InputBitField(input_bits, cursor, 3), 0x5u);
  CloseVolume(cursor);
  ++cursor.index;
  OpenNextVolume(cursor);
  ReadVolumeSignature(cursor);
  EXPECT_EQ(InputBitField(input_bits, cursor, 5), 0x05u);
  EXPECT_EQ(TellStream(cursor.stream), 12);
  EXPECT_EQ(InputBit(input_bits, cursor), 0);
  EXPECT_EQ(TellStream(cursor.stream), 12 + 1);
}

// Volume ends just before, at and just after the end of the stream buffer's
// first fill, so the buffer runs dry with and without the volume being used up.
TEST(InputByte, ReadsEveryByteAroundTheBufferEnd) {
  ScratchDir scratch;
  for (int32_t volume_size : {STREAM_BUFFER_SIZE - 1, STREAM_BUFFER_SIZE, STREAM_BUFFER_SIZE + 1}) {
    const Bytes first = Ascending(7, static_cast<size_t>(volume_size - 12));
    const Bytes second = Ascending(3, 1000);
    WriteVolumeSet({first, second});
    OpenVolumeSet();
    Bytes read;
    for (size_t i = 0; i < first.size() + second.size(); ++i) read.push_back(InputByte(cursor));
    EXPECT_EQ(read, Join({first, second})) << volume_size;
    EXPECT_TRUE(ConsumedExactly(1)) << volume_size;
    CloseVolume(cursor);
  }
}

// A volume ends at the length it had when it was opened, even if bytes are
// added to it later.
TEST(InputByte, EndsAVolumeAtTheLengthMeasuredWhenItOpened) {
  ScratchDir scratch;
  WriteVolumeSet({{0xA5}, {0x3C}});
  cursor.drive = -1;
  cursor.set = FileSpec{};
  cursor.set.name = "T";
  cursor.index = 0;
  OpenNextVolume(cursor);
  WriteFileBytes("T.S00", Join({SIGNATURE_2_0, {0xA5, 0xFF}}));
  ReadVolumeSignature(cursor);
  EXPECT_EQ(InputByte(cursor), 0xA5);
  EXPECT_EQ(InputByte(cursor), 0x3C);
  EXPECT_TRUE(ConsumedExactly(1));
}

struct VolumeFailureCase {
  const char* name;
  std::vector<Bytes> volumes;  // whole files T.S00, T.S01, ...
  const char* output;
};

const VolumeFailureCase VOLUME_FAILURE_CASES[] = {
    {"next volume holds only its signature",
     {Join({SIGNATURE_2_0, {0xFF}}), SIGNATURE_2_0},
     "Fatal error in InputBit!\n"},
    {"no next volume", {Join({SIGNATURE_2_0, {0xFF}})}, "Unable to open sundra file T.S01. Halted.\n"},
    {"next volume is not a volume",
     {Join({SIGNATURE_2_0, {0xFF}}), Bytes(20, 0x20)},
     "\nNot a sundra file or wrong version.\n"},
};

TEST(InputByte, StopsWhenTheSetEndsInTheMiddleOfAField) {
  for (const VolumeFailureCase& c : VOLUME_FAILURE_CASES) {
    ScratchDir scratch;
    for (size_t i = 0; i < c.volumes.size(); ++i) WriteFileBytes(VolumePath(i), c.volumes[i]);
    ChildResult result = RunInChild([] {
      OpenVolumeSet();
      input_bits = BitFile{};
      InputBitField(input_bits, cursor, 16);
    });
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
}

// Runs `write` in a child whose files may not grow, over a work stream with
// a 16-byte buffer, so the first flush fails. The child prints the failure the
// bit output noted and exits with 1, as the caller that raises it does; a put
// after the failure must not reach the stream.
template <typename Write>
ChildResult WriteToAFullDisk(Write write) {
  return RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{0, 0};
    setrlimit(RLIMIT_FSIZE, &limit);
    static uint8_t buffer[16];
    Stream* stream = OpenStream("WORK.TMP", StreamMode::WRITE);
    SetStreamBuffer(stream, buffer, sizeof buffer);
    BitFile output;
    write(output, stream);
    if (output.failure == nullptr) return;
    int64_t stopped_at = TellStream(stream);
    OutputBitField(output, stream, 0x41, 8);
    CloseBitFile(output, stream);
    if (TellStream(stream) != stopped_at) _exit(2);
    std::fputs(output.failure, stdout);
    std::fflush(stdout);
    _exit(1);
  });
}

TEST(BitOutput, AFailedPutIsNotedAndEndsTheOutput) {
  ScratchDir scratch;
  ChildResult result = WriteToAFullDisk([](BitFile& output, Stream* stream) {
    for (int i = 0; i < 17; ++i) OutputBitField(output, stream, 0x41, 8);
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "Fatal error in OutputBit!\n");
}

TEST(BitOutput, AFailedLastByteIsNoted) {
  ScratchDir scratch;
  ChildResult result = WriteToAFullDisk([](BitFile& output, Stream* stream) {
    for (int i = 0; i < 16; ++i) OutputBitField(output, stream, 0x41, 8);
    OutputBitField(output, stream, 1, 1);
    CloseBitFile(output, stream);
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "Fatal error in CloseBitFile!\n");
}

}  // namespace
