/*
 * Tests the run-length code from both sides: fixed cases with their exact encoding, damaged
 * control bytes, data split over volumes, a failing write, and block encoding against single
 * bytes. Encoding goes through a work file with a local RleState. Decoding writes the bytes as a
 * volume set, opens it and pulls one byte per call through the shared cursor and rle. Because
 * those two outlive the helper, a test can look at the position and counter afterwards or go on
 * decoding, and a loop must close the volume before it writes the next set.
 */
#include "codec/rle8.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

#include "support/codec_test_support.h"

namespace {

using namespace codec_test;

// The decoder's state, as a reader keeps it.
RleState rle;

// RleFinish has to come last, since it writes the pending byte and patches the control byte of the
// run still open. For 0x41 0x42 the counter stands at 130 by then, which gives 0x82 0x41 0x42.
Bytes EncodeRle(const Bytes& input) {
  return WriteWorkFile([&](Stream* output) {
    RleState state;
    for (uint8_t byte : input) RleEncodeByte(state, byte, output);
    RleFinish(state, output);
    EXPECT_EQ(state.failure, nullptr);
  });
}

// Decodes `count` bytes from the set T, as the readers do: one call per byte.
Bytes DecodeRleFromSet(size_t count) {
  OpenVolumeSet();
  // The state is shared by the tests, so a run left open by an earlier decode would otherwise leak
  // into this one.
  rle = RleState{};
  Bytes output;
  for (size_t i = 0; i < count; ++i) output.push_back(static_cast<uint8_t>(RleDecodeByte(rle, cursor)));
  return output;
}

struct RleCase {
  const char* name;
  Bytes input, encoded;
};

// A control byte up to 0x7F is a repeat count with one byte after it; above 0x80 it is 128 plus
// the number of literals that follow. Cases of 127 and 128 bytes sit on either side of the longest
// run. In "literals then a pair" the first 0x43 has already joined the literals as pending when
// the second arrives, so it is taken back and the literal run closes at 0x82.
const RleCase RLE_CASES[] = {
    {"empty", {}, {}},
    {"one byte", {0x41}, {0x01, 0x41}},
    {"three equal", {0x41, 0x41, 0x41}, {0x03, 0x41}},
    {"two literals", {0x41, 0x42}, {0x82, 0x41, 0x42}},
    {"literal then repeat", {0x41, 0x42, 0x42}, {0x81, 0x41, 0x02, 0x42}},
    {"repeat then repeat", {0x41, 0x41, 0x42, 0x42, 0x42}, {0x02, 0x41, 0x03, 0x42}},
    {"literals then repeat", {0x41, 0x42, 0x43, 0x43, 0x43}, {0x82, 0x41, 0x42, 0x03, 0x43}},
    {"literals then a pair", {0x41, 0x42, 0x43, 0x43}, {0x82, 0x41, 0x42, 0x02, 0x43}},
    {"repeat then literal", {0x41, 0x41, 0x42}, {0x02, 0x41, 0x01, 0x42}},
    {"full repeat run", Repeat(0x41, 127), {0x7F, 0x41}},
    {"full repeat run and one", Repeat(0x41, 128), {0x7F, 0x41, 0x01, 0x41}},
    {"two full repeat runs", Repeat(0x41, 254), {0x7F, 0x41, 0x7F, 0x41}},
    {"full literal run", Ascending(0x00, 127), Join({{0xFF}, Ascending(0x00, 127)})},
    {"full literal run and one", Ascending(0x00, 128), Join({{0xFF}, Ascending(0x00, 127), {0x01, 0x7F}})},
    {"full literal run then repeat", Join({Ascending(0x00, 127), {0x7E}}),
     Join({{0xFF}, Ascending(0x00, 127), {0x01, 0x7E}})},
};

TEST(Rle8, EncodesAndDecodesEveryCase) {
  ScratchDir scratch;
  for (const RleCase& c : RLE_CASES) {
    EXPECT_EQ(EncodeRle(c.input), c.encoded) << c.name;
    WriteVolumeSet({c.encoded});
    EXPECT_EQ(DecodeRleFromSet(c.input.size()), c.input) << c.name;
    EXPECT_TRUE(ConsumedExactly(0)) << c.name;
    CloseVolume(cursor);
  }
}

// The decoder treats only counters above 128 as literals, so 128 reads one data byte and counts
// down to 0 over 128 calls.
TEST(Rle8, ControlByte128DecodesAs128Copies) {
  ScratchDir scratch;
  WriteVolumeSet({{0x80, 0x41, 0x01, 0x42}});
  Bytes decoded = DecodeRleFromSet(128);
  EXPECT_EQ(decoded, Repeat(0x41, 128));
  EXPECT_EQ(rle.counter, 0);
  // The data starts 12 bytes into the volume, and only the control byte and its one data byte have
  // been read.
  EXPECT_EQ(TellStream(cursor.stream), 12 + 2);
  EXPECT_EQ(RleDecodeByte(rle, cursor), 0x42);
  EXPECT_TRUE(ConsumedExactly(0));
}

// A control byte 0 drives the counter below zero; it wraps at 16 bits and the
// run then turns into literals until the counter falls to 128.
TEST(Rle8, ControlByteZeroWrapsTheCounter) {
  ScratchDir scratch;
  // The literals last while the counter falls from 32767 to 128, where it is reset to 0: 32767 -
  // 128 = 32639 bytes.
  const Bytes literals = Ascending(0x10, 32639);
  WriteVolumeSet({Join({{0x00, 0x41}, literals, {0x02, 0x55}})});

  // The first call takes the counter from 0 to -1, the next 32767 bring it to -32768, and one more
  // wraps it to 32767. That makes 32769 copies of the same byte.
  Bytes copies = DecodeRleFromSet(32769);
  EXPECT_EQ(copies, Repeat(0x41, 32769));
  EXPECT_EQ(TellStream(cursor.stream), 12 + 2);
  EXPECT_EQ(rle.counter, 32767);

  Bytes read;
  for (size_t i = 0; i < literals.size(); ++i) read.push_back(static_cast<uint8_t>(RleDecodeByte(rle, cursor)));
  EXPECT_EQ(read, literals);
  EXPECT_EQ(rle.counter, 0);

  EXPECT_EQ(RleDecodeByte(rle, cursor), 0x55);
  EXPECT_EQ(RleDecodeByte(rle, cursor), 0x55);
  EXPECT_TRUE(ConsumedExactly(0));
}

// Runs of every kind, among them a full literal run cut short by a repeat and
// a repeat run longer than 127.
const Bytes STRUCTURED = Join({Repeat(0x41, 3),
                               Ascending(0x42, 3),
                               Repeat(0x44, 2),
                               {0x45},
                               Repeat(0x46, 130),
                               Ascending(0x47, 4),
                               Repeat(0x4A, 2),
                               Ascending(0x4B, 2),
                               Repeat(0x00, 126),
                               {0xFF}});

TEST(Rle8, DecodesAcrossAVolumeEndAtEveryByte) {
  ScratchDir scratch;
  const Bytes encoded = EncodeRle(STRUCTURED);
  // A cut at 0 leaves the first volume without data, and a cut at the full size leaves nothing for
  // the second.
  for (size_t cut = 0; cut <= encoded.size(); ++cut) {
    WriteVolumeSet(CutAt(encoded, {cut}));
    EXPECT_EQ(DecodeRleFromSet(STRUCTURED.size()), STRUCTURED) << "cut at " << cut;
    // The decoder never reads ahead, so a volume after the last data byte stays closed.
    EXPECT_TRUE(ConsumedExactly(cut == encoded.size() ? 0 : 1)) << "cut at " << cut;
    CloseVolume(cursor);
  }
}

TEST(Rle8, DecodesWithEveryByteInAVolumeOfItsOwn) {
  ScratchDir scratch;
  const Bytes encoded = EncodeRle(STRUCTURED);
  ASSERT_LE(encoded.size(), LAST_VOLUME_INDEX + 1u);
  WriteVolumeSet(OneBytePerVolume(encoded));
  EXPECT_EQ(DecodeRleFromSet(STRUCTURED.size()), STRUCTURED);
  // Volumes count from 0, so the last byte lies in the volume with index size - 1.
  EXPECT_TRUE(ConsumedExactly(static_cast<int16_t>(encoded.size() - 1)));
}

TEST(Rle8, ReadsADataByteBehindTheNextSignature) {
  ScratchDir scratch;
  WriteVolumeSet({{0x03}, {0x41}});
  OpenVolumeSet();
  rle = RleState{};
  // One call reads the control byte from the first volume and the data byte from the second. The
  // two calls further down only count the run out and read nothing.
  EXPECT_EQ(RleDecodeByte(rle, cursor), 0x41);
  EXPECT_EQ(cursor.index, 1);
  EXPECT_EQ(TellStream(cursor.stream), 12 + 1);
  EXPECT_EQ(RleDecodeByte(rle, cursor), 0x41);
  EXPECT_EQ(RleDecodeByte(rle, cursor), 0x41);
  EXPECT_TRUE(ConsumedExactly(1));
}

// Random runs and literals, long enough to cross the stream buffer.
Bytes RandomRuns(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    // One draw supplies the kind of run in its lowest bit, the length of 1 to 300 from bit 8 up,
    // and the repeated byte in its top eight bits.
    uint32_t r = random();
    size_t length = 1 + (r >> 8) % 300;
    if (r & 1) {
      bytes.insert(bytes.end(), length, static_cast<uint8_t>(r >> 24));
    } else {
      for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(random()));
    }
  }
  bytes.resize(size);
  return bytes;
}

TEST(Rle8, RoundTripsRandomData) {
  ScratchDir scratch;
  const Bytes input = RandomRuns(1, 600000);
  const Bytes encoded = EncodeRle(input);
  const size_t third = encoded.size() / 3;
  ASSERT_GT(third, size_t{STREAM_BUFFER_SIZE});
  // Five cuts make six volumes, the last with index 5. The first volume and the two around the
  // third hold a single byte each.
  WriteVolumeSet(CutAt(encoded, {1, third, third + 1, third + 2, 2 * third}));
  EXPECT_EQ(DecodeRleFromSet(input.size()), input);
  EXPECT_TRUE(ConsumedExactly(5));
}

TEST(Rle8, AFailedWriteIsNoted) {
  ScratchDir scratch;
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // cannot disturb the other tests.
  ChildResult result = RunInChild([] {
    // The work file may not grow at all, so the first flush of the small buffer fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    rlimit limit{0, 0};
    setrlimit(RLIMIT_FSIZE, &limit);
    static uint8_t buffer[16];
    Stream* output = OpenStream("WORK.TMP", StreamMode::WRITE);
    SetStreamBuffer(output, buffer, sizeof buffer);
    RleState state;
    // A hundred different bytes encode to 101, far more than the 16 the buffer holds, so a flush
    // must happen during the coding.
    for (uint8_t byte : Ascending(0, 100)) RleEncodeByte(state, byte, output);
    RleFinish(state, output);
    if (state.failure == nullptr) return;
    std::fputs(state.failure, stdout);
    // _exit does not flush stdio, so without this the message could be lost.
    std::fflush(stdout);
    _exit(1);
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "\nError writing work file.\n");
}

// Chop hands the encoder whole buffers of input; that must write the stream
// the byte-by-byte calls write, wherever the blocks are cut and also when the
// work file's buffer fills in the middle of a run.
TEST(Rle8, BlocksEncodeAsSingleBytes) {
  ScratchDir scratch;
  std::mt19937 random(7);
  Bytes input;
  while (input.size() < 100000) {
    size_t run = random() % 4 == 0 ? random() % 300 : 1;
    // A third of the draws give the same letter, so short repeats also arise between neighbouring
    // single bytes.
    uint8_t byte = static_cast<uint8_t>(random() % 3 == 0 ? 'e' : random());
    input.insert(input.end(), run, byte);
  }
  for (const RleCase& c : RLE_CASES) {
    Bytes blocks = WriteWorkFile([&](Stream* output) {
      RleState state;
      RleEncodeBlock(state, c.input.data(), static_cast<int64_t>(c.input.size()), output);
      RleFinish(state, output);
    });
    EXPECT_EQ(blocks, c.encoded) << c.name;
  }
  static uint8_t small_buffer[1000];
  Bytes blocks = WriteWorkFile([&](Stream* output) {
    SetStreamBuffer(output, small_buffer, sizeof small_buffer);
    RleState state;
    for (size_t at = 0; at < input.size();) {
      // The count may be 0, which also tries an empty block. One state serves all the blocks, so a
      // run open at the end of one continues in the next.
      size_t count = std::min<size_t>(input.size() - at, random() % 5000);
      RleEncodeBlock(state, input.data() + at, static_cast<int64_t>(count), output);
      at += count;
    }
    RleFinish(state, output);
  });
  EXPECT_EQ(blocks, EncodeRle(input));
}

}  // namespace
