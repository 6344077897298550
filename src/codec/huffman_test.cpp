#include "codec/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "cli/fatal.h"
#include "codec/bitio.h"
#include "support/codec_test_support.h"

namespace {

using namespace codec_test;

// The coder's model and the decoder's bit state, as a reader keeps them.
HuffmanModel huffman;
BitFile input_bits;

// A byte at a time, HuffEncode then HuffUpdate: the coder as the format
// defines it, which HuffEncodeBlock is held to below.
Bytes EncodeHuffman(const Bytes& input) {
  return WriteWorkFile([&](Stream* stream) {
    HuffInitModel(huffman);
    BitFile bits;
    for (uint8_t byte : input) {
      HuffEncode(huffman, bits, byte, stream);
      HuffUpdate(huffman, byte);
    }
    HuffEncode(huffman, bits, STOP_SYMBOL, stream);
    CloseBitFile(bits, stream);
  });
}

// Decodes a record of `count` bytes from the set T as the readers do; the
// end symbol must come exactly after the last byte.
Bytes DecodeHuffmanFromSet(size_t count) {
  OpenVolumeSet();
  HuffInitModel(huffman);
  input_bits = BitFile{};
  Bytes output;
  for (size_t i = 0; i < count; ++i) {
    int symbol = HuffDecode(huffman, input_bits, cursor);
    if (symbol == STOP_SYMBOL) {
      ADD_FAILURE() << "end symbol after " << i << " of " << count << " bytes";
      return output;
    }
    output.push_back(static_cast<uint8_t>(symbol));
    HuffUpdate(huffman, symbol);
  }
  EXPECT_EQ(HuffDecode(huffman, input_bits, cursor), STOP_SYMBOL) << "after " << count << " bytes";
  return output;
}

struct NodeRow {
  uint16_t weight;
  int16_t parent;
  uint16_t is_leaf;
  int16_t child_or_symbol;
};

void ExpectNodes(const HuffmanModel& model, const std::vector<NodeRow>& rows, const char* when) {
  ASSERT_EQ(model.free_node, static_cast<int16_t>(rows.size())) << when;
  for (size_t i = 0; i < rows.size(); ++i) {
    const HuffmanNode& node = model.nodes[i];
    EXPECT_EQ(node.weight, rows[i].weight) << when << ", node " << i;
    EXPECT_EQ(node.parent, rows[i].parent) << when << ", node " << i;
    EXPECT_EQ(node.is_leaf != 0, rows[i].is_leaf != 0) << when << ", node " << i;
    EXPECT_EQ(node.child_or_symbol, rows[i].child_or_symbol) << when << ", node " << i;
    if (node.is_leaf) {
      EXPECT_EQ(model.symbol_node[node.child_or_symbol], static_cast<int16_t>(i)) << when;
    }
  }
}

// Whether the codes and the prefix table the coders read instead of the tree
// are the tree's own: each node's code from its parent links, and for every
// prefix the nodes a walk down by its bits passes.
::testing::AssertionResult TablesAgree(const HuffmanModel& model) {
  for (int i = 0; i < model.free_node; ++i) {
    uint32_t code = 0;
    int length = 0;
    for (int n = i; n != 0; n = model.nodes[n].parent, ++length) {
      if ((n & 1) == 0) code |= 1u << length;
    }
    if (model.place_code[i] != code || model.place_length[i] != length) {
      return ::testing::AssertionFailure() << "code of node " << i;
    }
  }
  for (int prefix = 0; prefix < PREFIX_COUNT; ++prefix) {
    int n = 0;
    int length = 0;
    for (int depth = 1; depth <= PREFIX_BITS; ++depth) {
      if (!model.nodes[n].is_leaf) {
        n = model.nodes[n].child_or_symbol + ((prefix >> (PREFIX_BITS - depth)) & 1);
        if (model.nodes[n].is_leaf) length = depth;
      }
      // Below a leaf the entries are never read.
      if ((length == 0 || depth <= length) && model.prefix_nodes[prefix][depth - 1] != n) {
        return ::testing::AssertionFailure() << "prefix " << prefix << " at depth " << depth;
      }
    }
    const HuffmanPrefix& ends = model.prefix_ends[prefix];
    if (ends.length != length) return ::testing::AssertionFailure() << "length of prefix " << prefix;
    if (length != 0 && ends.symbol != model.nodes[n].child_or_symbol) {
      return ::testing::AssertionFailure() << "symbol of prefix " << prefix;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the model is a well-formed tree in sibling order: what both sides
// rely on for their codes to agree and the node table to suffice.
::testing::AssertionResult TreeIsSound(const HuffmanModel& model) {
  const int used = model.free_node;
  if (used < 3 || used > NODE_COUNT || used % 2 == 0) return ::testing::AssertionFailure() << "free_node " << used;
  if (model.nodes[0].is_leaf || model.nodes[0].parent != -1) return ::testing::AssertionFailure() << "root";
  if (!model.nodes[used - 1].is_leaf) return ::testing::AssertionFailure() << "last node not a leaf";
  int zero_leaves = 0;
  for (int i = 0; i < used; ++i) {
    const HuffmanNode& node = model.nodes[i];
    if (i + 1 < used && node.weight < model.nodes[i + 1].weight) {
      return ::testing::AssertionFailure() << "weight rises at node " << i;
    }
    if (node.is_leaf) {
      if (model.symbol_node[node.child_or_symbol] != i) return ::testing::AssertionFailure() << "leaf " << i;
      if (node.weight == 0) ++zero_leaves;
      continue;
    }
    int child = node.child_or_symbol;
    if (child % 2 == 0 || child <= i || child + 1 >= used) return ::testing::AssertionFailure() << "children of " << i;
    if (model.nodes[child].parent != i || model.nodes[child + 1].parent != i) {
      return ::testing::AssertionFailure() << "parents of the children of " << i;
    }
    if (node.weight != model.nodes[child].weight + model.nodes[child + 1].weight) {
      return ::testing::AssertionFailure() << "weight of " << i;
    }
  }
  for (int symbol = 0; symbol < SYMBOL_COUNT; ++symbol) {
    int n = model.symbol_node[symbol];
    if (n == -1 && symbol < STOP_SYMBOL) continue;
    if (n < 0 || n >= used || !model.nodes[n].is_leaf || model.nodes[n].child_or_symbol != symbol) {
      return ::testing::AssertionFailure() << "symbol " << symbol;
    }
  }
  if (zero_leaves > 1) return ::testing::AssertionFailure() << zero_leaves << " leaves of weight 0";
  return TablesAgree(model);
}

struct HuffmanCase {
  const char* name;
  Bytes input, encoded;
};

const HuffmanCase HUFFMAN_CASES[] = {
    {"empty", {}, {0x00}},
    {"one byte", {0x41}, {0xA0, 0xC0}},
    {"four equal bytes", Repeat(0x41, 4), {0xA0, 0xB6}},
};

TEST(Huffman, EncodesAndDecodesEveryCase) {
  ScratchDir scratch;
  for (const HuffmanCase& c : HUFFMAN_CASES) {
    EXPECT_EQ(EncodeHuffman(c.input), c.encoded) << c.name;
    WriteVolumeSet({c.encoded});
    EXPECT_EQ(DecodeHuffmanFromSet(c.input.size()), c.input) << c.name;
    EXPECT_TRUE(ConsumedExactly(0)) << c.name;
    CloseVolume(cursor);
  }
}

TEST(Huffman, EveryByteValueFillsTheNodeTable) {
  ScratchDir scratch;
  Bytes input = Join({Ascending(0x80, 256), Repeat(0x00, 300), Ascending(0x33, 256)});
  Bytes encoded = EncodeHuffman(input);
  EXPECT_EQ(huffman.free_node, NODE_COUNT);
  EXPECT_TRUE(TreeIsSound(huffman));
  WriteVolumeSet({encoded});
  EXPECT_EQ(DecodeHuffmanFromSet(input.size()), input);
  EXPECT_EQ(huffman.free_node, NODE_COUNT);
  EXPECT_TRUE(ConsumedExactly(0));
}

TEST(Huffman, RescalesAsTheRootReaches0x8000) {
  ScratchDir scratch;
  WriteWorkFile([](Stream* stream) {
    HuffInitModel(huffman);
    BitFile bits;
    for (int i = 0; i < 32766; ++i) {
      HuffEncode(huffman, bits, 0x61, stream);
      HuffUpdate(huffman, 0x61);
    }
    ExpectNodes(
        huffman,
        {{32768, -1, 0, 1}, {32766, 0, 1, 0x61}, {2, 0, 0, 3}, {1, 2, 1, NEW_BYTE_SYMBOL}, {1, 2, 1, STOP_SYMBOL}},
        "after 32766 bytes 0x61");

    HuffEncode(huffman, bits, 0x62, stream);
    ExpectNodes(huffman,
                {{32768, -1, 0, 1},
                 {32766, 0, 1, 0x61},
                 {2, 0, 0, 3},
                 {1, 2, 1, NEW_BYTE_SYMBOL},
                 {1, 2, 0, 5},
                 {1, 4, 1, STOP_SYMBOL},
                 {0, 4, 1, 0x62}},
                "after encoding 0x62");

    HuffmanModel rescaled = huffman;
    HuffRescale(rescaled);
    ExpectNodes(rescaled,
                {{16385, -1, 0, 1},
                 {16383, 0, 1, 0x61},
                 {2, 0, 0, 3},
                 {1, 2, 0, 5},
                 {1, 2, 1, NEW_BYTE_SYMBOL},
                 {1, 3, 1, STOP_SYMBOL},
                 {0, 3, 1, 0x62}},
                "after the rescale");

    HuffUpdate(huffman, 0x62);
    ExpectNodes(huffman,
                {{16386, -1, 0, 1},
                 {16383, 0, 1, 0x61},
                 {3, 0, 0, 3},
                 {2, 2, 0, 5},
                 {1, 2, 1, NEW_BYTE_SYMBOL},
                 {1, 3, 1, STOP_SYMBOL},
                 {1, 3, 1, 0x62}},
                "after the update of 0x62");
  });
}

TEST(Huffman, FixedLeavesKeepWeight1ThroughRescales) {
  HuffInitModel(huffman);
  HuffAddSymbol(huffman, 0x61);
  for (int i = 0; i < 4 * 32768; ++i) HuffUpdate(huffman, 0x61);
  EXPECT_EQ(huffman.nodes[huffman.symbol_node[STOP_SYMBOL]].weight, 1);
  EXPECT_EQ(huffman.nodes[huffman.symbol_node[NEW_BYTE_SYMBOL]].weight, 1);
  EXPECT_TRUE(TreeIsSound(huffman));
}

// Bytes of a skewed distribution, so that the tree is deep, reorders often
// and, given enough of them, rescales.
Bytes SkewedBytes(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) {
    uint32_t r = random();
    byte = static_cast<uint8_t>((r & 0xFF) % (1 + ((r >> 8) & 0xFF)));
  }
  return bytes;
}

TEST(Huffman, KeepsTheTreeSoundThroughUpdatesAndRescales) {
  ScratchDir scratch;
  const Bytes input = SkewedBytes(7, 100000);
  WriteWorkFile([&](Stream* stream) {
    HuffInitModel(huffman);
    BitFile bits;
    for (size_t i = 0; i < input.size(); ++i) {
      HuffEncode(huffman, bits, input[i], stream);
      HuffUpdate(huffman, input[i]);
      ASSERT_TRUE(TreeIsSound(huffman)) << "after byte " << i;
    }
  });
}

// Whether every way up of the prefix table that ends at a leaf above the
// table's depth goes on through the spare of each depth below it, behind a
// node that no spare outweighs: the update raises all PREFIX_BITS of them.
::testing::AssertionResult SparesFollowLeaves(const HuffmanModel& model) {
  for (int depth = 0; depth < PREFIX_BITS; ++depth) {
    if (model.nodes[SPARE_NODES + 2 * depth].weight != UINT16_MAX) {
      return ::testing::AssertionFailure() << "the node before the spare of depth " << depth + 1;
    }
  }
  for (int prefix = 0; prefix < PREFIX_COUNT; ++prefix) {
    int length = model.prefix_ends[prefix].length;
    if (length == 0) continue;
    for (int depth = length; depth < PREFIX_BITS; ++depth) {
      if (model.prefix_nodes[prefix][depth] != SPARE_NODES + 2 * depth + 1) {
        return ::testing::AssertionFailure() << "prefix " << prefix << " at depth " << depth + 1;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Huffman, KeepsSparesBelowTheLeavesThroughUpdatesAndRescales) {
  const Bytes input = SkewedBytes(11, 40000);
  HuffInitModel(huffman);
  ASSERT_TRUE(SparesFollowLeaves(huffman));
  for (size_t i = 0; i < input.size(); ++i) {
    if (huffman.symbol_node[input[i]] == -1) HuffAddSymbol(huffman, input[i]);
    HuffUpdate(huffman, input[i]);
    ASSERT_TRUE(SparesFollowLeaves(huffman)) << "after byte " << i;
  }
}

TEST(Huffman, RoundTripsRandomDataAcrossVolumes) {
  ScratchDir scratch;
  const Bytes input = SkewedBytes(3, 300000);
  const Bytes encoded = EncodeHuffman(input);
  const size_t third = encoded.size() / 3;
  WriteVolumeSet(CutAt(encoded, {1, third, third + 1, 2 * third}));
  EXPECT_EQ(DecodeHuffmanFromSet(input.size()), input);
  EXPECT_TRUE(ConsumedExactly(4));
}

// Blocks of every size from 1 to 97 bytes in turn, so that a block starts at
// every bit of a byte, through escapes, long codes and rescales.
TEST(Huffman, EncodesInBlocksAsAByteAtATime) {
  ScratchDir scratch;
  const Bytes input = Join({SkewedBytes(9, 120000), Ascending(0, 256), SkewedBytes(10, 20000)});
  const Bytes blocks = WriteWorkFile([&](Stream* stream) {
    HuffInitModel(huffman);
    BitFile bits;
    for (size_t at = 0, size = 1; at < input.size(); at += size, size = size % 97 + 1) {
      size_t count = std::min(size, input.size() - at);
      HuffEncodeBlock(huffman, bits, input.data() + at, static_cast<int64_t>(count), stream);
    }
    HuffEncode(huffman, bits, STOP_SYMBOL, stream);
    CloseBitFile(bits, stream);
  });
  EXPECT_TRUE(blocks == EncodeHuffman(input));
}

const Bytes STRUCTURED = Join({{'A', 'B', 'R', 'A', 'C', 'A', 'D', 'A', 'B', 'R', 'A'},
                               Repeat(0x00, 20),
                               Ascending(0xF0, 16),
                               Repeat('A', 8),
                               {0x1A, 0x00}});

TEST(Huffman, DecodesAcrossAVolumeEndAtEveryByte) {
  ScratchDir scratch;
  const Bytes encoded = EncodeHuffman(STRUCTURED);
  for (size_t cut = 0; cut <= encoded.size(); ++cut) {
    WriteVolumeSet(CutAt(encoded, {cut}));
    EXPECT_EQ(DecodeHuffmanFromSet(STRUCTURED.size()), STRUCTURED) << "cut at " << cut;
    EXPECT_TRUE(ConsumedExactly(cut == encoded.size() ? 0 : 1)) << "cut at " << cut;
    CloseVolume(cursor);
  }
}

TEST(Huffman, DecodesWithEveryByteInAVolumeOfItsOwn) {
  ScratchDir scratch;
  const Bytes encoded = EncodeHuffman(STRUCTURED);
  ASSERT_LE(encoded.size(), LAST_VOLUME_INDEX + 1u);
  WriteVolumeSet(OneBytePerVolume(encoded));
  EXPECT_EQ(DecodeHuffmanFromSet(STRUCTURED.size()), STRUCTURED);
  EXPECT_TRUE(ConsumedExactly(static_cast<int16_t>(encoded.size() - 1)));
}

TEST(Huffman, AStreamThatEndsInTheMiddleOfACodeStops) {
  ScratchDir scratch;
  Bytes encoded = EncodeHuffman(STRUCTURED);
  encoded.pop_back();
  WriteVolumeSet({encoded});
  ChildResult result = RunInChild([] { DecodeHuffmanFromSet(STRUCTURED.size()); });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "Unable to open sundra file T.S01. Halted.\n");
}

// An escape for a byte value that already has a leaf, as written by an
// encoder that forgets it has seen 0x41.
TEST(Huffman, RejectsASecondEscapeOfAByteValue) {
  ScratchDir scratch;
  Bytes encoded = WriteWorkFile([](Stream* stream) {
    HuffInitModel(huffman);
    BitFile bits;
    HuffEncode(huffman, bits, 0x41, stream);
    HuffUpdate(huffman, 0x41);
    huffman.symbol_node[0x41] = -1;
    HuffEncode(huffman, bits, 0x41, stream);
    CloseBitFile(bits, stream);
  });
  WriteVolumeSet({encoded});
  ChildResult result = RunInChild([] {
    OpenVolumeSet();
    HuffInitModel(huffman);
    input_bits = BitFile{};
    if (HuffDecode(huffman, input_bits, cursor) != 0x41) _exit(2);
    HuffUpdate(huffman, 0x41);
    HuffDecode(huffman, input_bits, cursor);
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "\nCorrupt Huffman stream found.\n");
}

TEST(Huffman, RejectsADamagedStreamBeforeTheNodeTableOverflows) {
  ScratchDir scratch;
  std::mt19937 random(11);
  Bytes noise(200000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  WriteVolumeSet({noise});
  ChildResult result = RunInChild([] {
    OpenVolumeSet();
    HuffInitModel(huffman);
    input_bits = BitFile{};
    for (;;) {
      int symbol = HuffDecode(huffman, input_bits, cursor);
      if (huffman.free_node > NODE_COUNT) _exit(2);
      if (symbol != STOP_SYMBOL) HuffUpdate(huffman, symbol);
    }
  });
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "\nCorrupt Huffman stream found.\n");
}

}  // namespace

// The differential check: the readers' way, blocks with single symbols where a
// block stops, against a decoder of a symbol at a time that walks the tree bit
// by bit and updates by the parent links. Over good and damaged sets alike the
// two must write the same bytes, stop with the same message at the same
// point, and leave the reader at the same place.
enum class DecodeWay { BYTE_AT_A_TIME, BLOCKS };

void ByteAtATimeUpdate(int symbol) {
  if (huffman.nodes[0].weight == RESCALE_WEIGHT) HuffRescale(huffman);
  HuffRaise(huffman, huffman.symbol_node[symbol]);
}

// Decodes a record of `size` bytes from the set T into OUT.BIN as the readers
// do, with their messages for an end that comes too early or not at all, and
// prints where the reader stands when the record is complete.
void DecodeRecord(DecodeWay way, uint32_t size) {
  OpenVolumeSet();
  HuffInitModel(huffman);
  input_bits = BitFile{};
  Stream* out = OpenStream("OUT.BIN", StreamMode::WRITE);
  if (out == nullptr) std::abort();
  uint8_t block[300];
  for (uint32_t produced = 0; produced < size;) {
    uint32_t left = size - produced;
    int32_t count = 0;
    if (way == DecodeWay::BLOCKS) {
      count = HuffDecodeBlock(huffman, input_bits, cursor, block,
                              static_cast<int32_t>(left < sizeof block ? left : sizeof block));
    }
    if (count == 0) {
      int symbol = HuffDecode(huffman, input_bits, cursor);
      if (symbol == STOP_SYMBOL) FatalError(1, "Premature end of stream found.\n");
      block[0] = static_cast<uint8_t>(symbol);
      if (way == DecodeWay::BLOCKS) {
        HuffUpdate(huffman, symbol);
      } else {
        ByteAtATimeUpdate(symbol);
      }
      count = 1;
    }
    WriteBlock(out, block, count);
    produced += static_cast<uint32_t>(count);
  }
  if (HuffDecode(huffman, input_bits, cursor) != STOP_SYMBOL) FatalError(1, "No end of stream found.\n");
  std::printf("volume %d at %lld, bits %02x %02x, %d nodes\n", cursor.index,
              static_cast<long long>(TellStream(cursor.stream)), input_bits.current_byte, input_bits.bit_mask,
              huffman.free_node);
  CloseStream(out);
}

struct DecodeOutcome {
  ChildResult run;
  Bytes written;
};

DecodeOutcome DecodeInChild(DecodeWay way, uint32_t size) {
  std::remove("OUT.BIN");
  DecodeOutcome outcome{RunInChild([&] { DecodeRecord(way, size); }), {}};
  outcome.written = ReadFileBytes("OUT.BIN");
  return outcome;
}

struct DamagedSet {
  std::string what;
  std::vector<Bytes> volumes;
  uint32_t size;  // of the record the readers expect
};

// Each stream whole, split into volumes, with every few bytes' bits flipped,
// cut short, and announced as longer or shorter than it is.
std::vector<DamagedSet> DamagedSets() {
  std::vector<DamagedSet> sets;
  std::mt19937 random(14);
  const Bytes inputs[] = {SkewedBytes(5, 3000), Join({STRUCTURED, SkewedBytes(6, 700), Repeat(0x20, 300)}),
                          Join({Ascending(0, 256), SkewedBytes(8, 1500)})};
  for (size_t k = 0; k < std::size(inputs); ++k) {
    const Bytes& input = inputs[k];
    const Bytes encoded = EncodeHuffman(input);
    const uint32_t size = static_cast<uint32_t>(input.size());
    const std::string name = "input " + std::to_string(k);
    sets.push_back({name, {encoded}, size});
    sets.push_back({name + " one byte short", {encoded}, size - 1});
    sets.push_back({name + " one byte long", {encoded}, size + 1});
    sets.push_back({name + " in three volumes", CutAt(encoded, {7, encoded.size() / 2}), size});
    for (size_t at = 0; at < encoded.size(); at += 1 + random() % 61) {
      for (uint8_t change : {uint8_t{0xFF}, static_cast<uint8_t>(1u << (random() % 8))}) {
        Bytes damaged = encoded;
        damaged[at] ^= change;
        sets.push_back({name + " changed at " + std::to_string(at), CutAt(damaged, {encoded.size() / 3}), size});
      }
    }
    for (size_t length = 0; length < encoded.size(); length += 1 + random() % 131) {
      sets.push_back(
          {name + " cut at " + std::to_string(length), {Bytes(encoded.begin(), encoded.begin() + length)}, size});
    }
  }
  Bytes noise(5000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  sets.push_back({"noise", {noise}, 100000});
  sets.push_back({"noise in volumes of a byte", OneBytePerVolume(Bytes(noise.begin(), noise.begin() + 90)), 100000});
  return sets;
}

TEST(Huffman, BlocksDecodeAsASymbolAtATimeOverDamagedSets) {
  ScratchDir scratch;
  for (const DamagedSet& set : DamagedSets()) {
    WriteVolumeSet(set.volumes);
    DecodeOutcome expected = DecodeInChild(DecodeWay::BYTE_AT_A_TIME, set.size);
    DecodeOutcome blocks = DecodeInChild(DecodeWay::BLOCKS, set.size);
    EXPECT_EQ(blocks.run.exit_code, expected.run.exit_code) << set.what;
    EXPECT_EQ(blocks.run.output, expected.run.output) << set.what;
    EXPECT_TRUE(blocks.written == expected.written)
        << set.what << ": " << blocks.written.size() << " bytes written, " << expected.written.size() << " expected";
  }
}
