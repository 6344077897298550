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

// The decoder fills path slots downwards from here, so a path always reads
// leaf first; a code is never longer than half the node table.
constexpr int PATH_TOP = NODE_COUNT - 1;

struct HuffmanNode {
  uint16_t weight = 0;
  int16_t parent = 0;
  uint16_t is_leaf = 0;
  int16_t child_or_symbol = 0;
};

struct HuffmanModel {
  std::array<int16_t, SYMBOL_COUNT> symbol_node{};
  int16_t free_node = 0;
  std::array<HuffmanNode, NODE_COUNT> nodes{};
  // The nodes the last code passed through, leaf first, in slots path_begin
  // up to path_end; the update that follows walks them instead of waiting on
  // each parent link in turn. Any change to the tree's shape empties it.
  std::array<uint16_t, NODE_COUNT> path{};
  int16_t path_begin = 0;
  int16_t path_end = 0;
};
extern HuffmanModel huffman;

void HuffInitModel(HuffmanModel& model);
void HuffEncode(HuffmanModel& model, int symbol, Stream* stream);
void HuffSwapNodes(HuffmanModel& model, int a, int b);
void HuffAddSymbol(HuffmanModel& model, int symbol);
void HuffRescale(HuffmanModel& model);

// The whole decode with InputBit, for the last bytes of a buffer or volume.
int HuffDecodeSlow(HuffmanModel& model, VolumeCursor& source);
// The escaped byte that follows a NEW_BYTE_SYMBOL code.
int HuffDecodeNewByte(HuffmanModel& model, VolumeCursor& source);
// The update from node n up, moving nodes as needed.
void HuffRaise(HuffmanModel& model, int n);

// A register's width of look-ahead bits; the bits decoded are the same at any width.
using HuffWindow = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
constexpr int HUFF_WINDOW_BITS = 8 * static_cast<int>(sizeof(HuffWindow));

inline HuffWindow HuffLoadWindow(const uint8_t* pos) {
  HuffWindow ahead;
  std::memcpy(&ahead, pos, sizeof ahead);
  if constexpr (sizeof ahead == 8) {
    return __builtin_bswap64(ahead);
  } else {
    return __builtin_bswap32(ahead);
  }
}

// While the buffer holds a window more of the volume's bytes, the code is walked over
// them without taking them: the bytes its bits came from are taken afterwards,
// all at once, which is what taking each at its first bit would have done.
inline int HuffDecode(HuffmanModel& model, VolumeCursor& source) {
  Stream* stream = source.stream;
  uint8_t* pos = stream->pos;
  constexpr int WINDOW_BYTES = HUFF_WINDOW_BITS / 8;
  if (stream->limit - pos < WINDOW_BYTES || source.length - TellStream(stream) < WINDOW_BYTES) {
    return HuffDecodeSlow(model, source);
  }
  HuffWindow ahead = HuffLoadWindow(pos);
  uint32_t mask = bit_file.bit_mask;
  uint32_t current = bit_file.current_byte;
  int held = (__builtin_ctz(mask) + 1) & 7;  // bits not yet used of the current byte
  HuffWindow window = ahead;
  if (held != 0) {
    window = (static_cast<HuffWindow>(current & ((1u << held) - 1)) << (HUFF_WINDOW_BITS - held)) | (ahead >> held);
  }

  const HuffmanNode* nodes = model.nodes.data();
  uint16_t* slot = model.path.data() + PATH_TOP;
  uint32_t n = 0;
  int used = 0;
  while (!nodes[n].is_leaf) {
    n = static_cast<uint32_t>(nodes[n].child_or_symbol + static_cast<int>(window >> (HUFF_WINDOW_BITS - 1)));
    window <<= 1;
    ++used;
    *--slot = static_cast<uint16_t>(n);
  }
  // Past the window's bits the walk went on with zeros; too rare to serve here.
  if (used > HUFF_WINDOW_BITS) return HuffDecodeSlow(model, source);

  // Bit place reached, counted from the first bit of the current byte.
  int reached = 8 - held + used;
  int taken = (reached - 1) >> 3;
  int in_last = reached - 8 * taken;  // 1 to 8
  if (taken != 0) current = pos[taken - 1];
  stream->pos = pos + taken;
  bit_file.current_byte = static_cast<uint16_t>(current);
  bit_file.bit_mask = static_cast<uint8_t>(0x80u >> (in_last & 7));
  model.path_begin = static_cast<int16_t>(slot - model.path.data());
  model.path_end = static_cast<int16_t>(PATH_TOP);
  int symbol = nodes[n].child_or_symbol;
  if (symbol == NEW_BYTE_SYMBOL) return HuffDecodeNewByte(model, source);
  return symbol;
}

inline void HuffUpdate(HuffmanModel& model, int symbol) {
  if (model.nodes[0].weight == RESCALE_WEIGHT) HuffRescale(model);
  HuffmanNode* nodes = model.nodes.data();
  int n = model.symbol_node[symbol];
  int i = model.path_begin;
  int end = model.path_end;
  model.path_begin = 0;
  model.path_end = 0;
  // Mostly no node moves and the path of the code just sent is the way up.
  if (i < end && model.path[i] == n) {
    for (;;) {
      uint16_t raised = static_cast<uint16_t>(nodes[n].weight + 1);
      if (nodes[n - 1].weight < raised) break;
      nodes[n].weight = raised;
      if (++i == end) {
        ++nodes[0].weight;
        return;
      }
      n = model.path[i];
    }
  }
  HuffRaise(model, n);
}
