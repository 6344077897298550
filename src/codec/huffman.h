// The adaptive Huffman coder of compression mode 2.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "codec/bitio.h"

constexpr int16_t STOP_SYMBOL = 256;
constexpr int16_t NEW_BYTE_SYMBOL = 257;
constexpr int SYMBOL_COUNT = 258;
constexpr int NODE_COUNT = 2 * SYMBOL_COUNT - 1;

// The root's weight is the count of symbols since the last rescale plus the
// two fixed leaves; halving at this point keeps every weight within 16 bits
// and every code well within 32.
constexpr uint16_t RESCALE_WEIGHT = 0x8000;

// The decoder looks up this many bits of a code at once.
constexpr int PREFIX_BITS = 8;
constexpr int PREFIX_COUNT = 1 << PREFIX_BITS;

// The way up of a code shorter than PREFIX_BITS goes on below its leaf
// through a spare node for each depth, which follows a node of the largest
// weight and so never has to move: every code's update but a one-bit code's
// raises PREFIX_BITS nodes in the same steps, and no branch waits on the
// code's length, which the branch predictor cannot know. Past the tree's
// nodes, the node before the spare of depth d (0 for the first bit) is
// SPARE_NODES + 2 * d, the spare itself SPARE_NODES + 2 * d + 1.
constexpr int SPARE_NODES = NODE_COUNT;

struct HuffmanNode {
  uint16_t weight = 0;
  int16_t parent = 0;
  uint16_t is_leaf = 0;
  int16_t child_or_symbol = 0;
};

// How a code that starts with a prefix of PREFIX_BITS bits ends, in one
// look-up: its symbol and its length, or length 0 for a code longer than the
// table. The entries of a leaf are all alike and change with its symbol.
struct HuffmanPrefix {
  int16_t symbol = 0;  // read only when `length` is not 0
  uint16_t length = 0;
};

struct HuffmanModel {
  std::array<int16_t, SYMBOL_COUNT> symbol_node{};
  int16_t free_node = 0;
  // The tree's nodes, then the spare nodes of the prefix table's ways up.
  std::array<HuffmanNode, NODE_COUNT + 2 * PREFIX_BITS> nodes{};
  // The code of every node in use, root first, ending in bit 0, and its
  // length: the encoder sends it without walking up to the root.
  std::array<uint32_t, NODE_COUNT> place_code{};
  std::array<uint8_t, NODE_COUNT> place_length{};
  // For each value of the next PREFIX_BITS bits: the nodes a code that starts
  // so passes at depths 1 to PREFIX_BITS, as far as it goes, below a leaf
  // the spare nodes of those depths, and how it ends. The decoder has a
  // symbol and its length from one load, with no load of a node waiting on
  // it, and both sides find the way up for the update here, instead of
  // waiting on each parent link in turn.
  std::array<std::array<uint16_t, PREFIX_BITS>, PREFIX_COUNT> prefix_nodes{};
  std::array<HuffmanPrefix, PREFIX_COUNT> prefix_ends{};
};
void HuffInitModel(HuffmanModel& model);
void HuffEncode(HuffmanModel& model, BitFile& bits, int symbol, Stream* stream);
// One symbol, a bit at a time as the bits come from InputBit (the decoders'
// contract, codec/bitio.h).
int HuffDecode(HuffmanModel& model, BitFile& bits, VolumeCursor& source);
void HuffSwapNodes(HuffmanModel& model, int a, int b);
void HuffAddSymbol(HuffmanModel& model, int symbol);
void HuffRescale(HuffmanModel& model);
// The update from node n up, moving nodes as needed.
void HuffRaise(HuffmanModel& model, int n);

// HuffEncode and HuffUpdate of each of `count` bytes, in order.
void HuffEncodeBlock(HuffmanModel& model, BitFile& bits, const uint8_t* bytes, int64_t count, Stream* stream);

// Decodes and updates up to `count` bytes into `out` while the volume's buffer
// holds the bits, and gives the number decoded; the bit state and the volume
// are left exactly as HuffDecode would leave them after those bytes. It stops
// before anything that needs HuffDecode itself: the end symbol, an escape of a
// byte value that has a leaf already, a code whose bits are not all in the
// buffer, and the last bytes of the buffer or the volume. So it never fails,
// never changes volumes, and may give 0.
int32_t HuffDecodeBlock(HuffmanModel& model, BitFile& bits, VolumeCursor& source, uint8_t* out, int32_t count);

// Raises the nodes of `path`, the way up of a code of `length` bits that ends
// within the prefix table, deepest first, and the root, while none has to
// move; gives 0 when done, or the node that has to move, not yet raised.
int HuffRaiseAlong(HuffmanNode* nodes, const uint16_t* path, int length);

inline void HuffUpdate(HuffmanModel& model, int symbol) {
  if (model.nodes[0].weight == RESCALE_WEIGHT) HuffRescale(model);
  int n = model.symbol_node[symbol];
  int length = model.place_length[n];
  if (length <= PREFIX_BITS) {
    const uint16_t* path = model.prefix_nodes[model.place_code[n] << (PREFIX_BITS - length)].data();
    n = HuffRaiseAlong(model.nodes.data(), path, length);
    if (n == 0) return;
  }
  HuffRaise(model, n);
}
