#include "codec/huffman.h"

#include "cli/fatal.h"
#include "codec/bitio.h"

HuffmanModel huffman;

void HuffInitModel(HuffmanModel& model) {
  model.symbol_node.fill(-1);
  model.symbol_node[STOP_SYMBOL] = 1;
  model.symbol_node[NEW_BYTE_SYMBOL] = 2;
  model.free_node = 3;
  model.nodes[0] = HuffmanNode{2, -1, 0, 1};
  model.nodes[1] = HuffmanNode{1, 0, 1, STOP_SYMBOL};
  model.nodes[2] = HuffmanNode{1, 0, 1, NEW_BYTE_SYMBOL};
  model.path_begin = 0;
  model.path_end = 0;
}

void HuffEncode(HuffmanModel& model, int symbol, Stream* stream) {
  int n = model.symbol_node[symbol];
  if (n == -1) n = model.symbol_node[NEW_BYTE_SYMBOL];
  // Walking up gives the code leaf first, so the leaf's bit lands in bit 0
  // and one OutputBitField sends it root first.
  uint32_t code = 0;
  uint32_t place = 1;
  int length = 0;
  while (n != 0) {
    if ((n & 1) == 0) code |= place;
    place <<= 1;
    model.path[length] = static_cast<uint16_t>(n);
    ++length;
    n = model.nodes[n].parent;
  }
  model.path_begin = 0;
  model.path_end = static_cast<int16_t>(length);
  OutputBitField(stream, code, length);
  if (model.symbol_node[symbol] == -1) {
    OutputBitField(stream, static_cast<uint32_t>(symbol), 8);
    HuffAddSymbol(model, symbol);
  }
}

int HuffDecodeSlow(HuffmanModel& model, VolumeCursor& source) {
  const HuffmanNode* nodes = model.nodes.data();
  // InputBit with the bit state in registers for the whole walk; a byte is
  // still fetched only when its first bit is needed.
  uint32_t current = bit_file.current_byte;
  uint32_t mask = bit_file.bit_mask;
  uint16_t* slot = model.path.data() + PATH_TOP;
  int n = 0;
  while (!nodes[n].is_leaf) {
    if (mask == 0x80) current = InputByte(source);
    int bit = (current & mask) != 0;
    mask >>= 1;
    if (mask == 0) mask = 0x80;
    n = nodes[n].child_or_symbol + bit;
    *--slot = static_cast<uint16_t>(n);
  }
  bit_file.current_byte = static_cast<uint16_t>(current);
  bit_file.bit_mask = static_cast<uint8_t>(mask);
  model.path_begin = static_cast<int16_t>(slot - model.path.data());
  model.path_end = static_cast<int16_t>(PATH_TOP);
  int symbol = nodes[n].child_or_symbol;
  if (symbol == NEW_BYTE_SYMBOL) return HuffDecodeNewByte(model, source);
  return symbol;
}

int HuffDecodeNewByte(HuffmanModel& model, VolumeCursor& source) {
  int symbol = static_cast<int>(InputBitField(source, 8) & 0xFFFF);
  // A correct encoder escapes each byte value once; a second leaf would
  // break the tree and, repeated, overrun the node table.
  if (model.symbol_node[symbol] != -1) FatalError(1, "\nCorrupt Huffman stream found.\n");
  HuffAddSymbol(model, symbol);
  return symbol;
}

void HuffRaise(HuffmanModel& model, int n) {
  HuffmanNode* nodes = model.nodes.data();
  // The root, node 0, is raised last and never moves.
  while (n > 0) {
    uint16_t raised = static_cast<uint16_t>(nodes[n].weight + 1);
    // The raised node moves to the front of the run of nodes that weighed as
    // much as it did, which keeps the weights falling with the index. Mostly
    // its neighbour weighs more already and nothing moves. The swap takes the
    // old weight along and the raise follows it: the same tree as raising first.
    if (nodes[n - 1].weight < raised) {
      int j = n - 1;
      while (j > 0 && nodes[j - 1].weight < raised) --j;
      HuffSwapNodes(model, n, j);
      n = j;
    }
    nodes[n].weight = raised;
    n = nodes[n].parent;
  }
  if (n == 0) ++nodes[0].weight;
}

void HuffSwapNodes(HuffmanModel& model, int a, int b) {
  model.path_begin = 0;
  model.path_end = 0;
  HuffmanNode& node_a = model.nodes[a];
  HuffmanNode& node_b = model.nodes[b];
  if (node_a.is_leaf) {
    model.symbol_node[node_a.child_or_symbol] = static_cast<int16_t>(b);
  } else {
    model.nodes[node_a.child_or_symbol].parent = static_cast<int16_t>(b);
    model.nodes[node_a.child_or_symbol + 1].parent = static_cast<int16_t>(b);
  }
  if (node_b.is_leaf) {
    model.symbol_node[node_b.child_or_symbol] = static_cast<int16_t>(a);
  } else {
    model.nodes[node_b.child_or_symbol].parent = static_cast<int16_t>(a);
    model.nodes[node_b.child_or_symbol + 1].parent = static_cast<int16_t>(a);
  }
  // Parent links belong to the places, so the two subtrees trade places.
  HuffmanNode moved = node_a;
  node_a.weight = node_b.weight;
  node_a.is_leaf = node_b.is_leaf;
  node_a.child_or_symbol = node_b.child_or_symbol;
  node_b.weight = moved.weight;
  node_b.is_leaf = moved.is_leaf;
  node_b.child_or_symbol = moved.child_or_symbol;
}

// Splits the last node, always a leaf of the lowest weight, into that leaf
// and a new leaf of weight 0 for the symbol.
void HuffAddSymbol(HuffmanModel& model, int symbol) {
  model.path_begin = 0;
  model.path_end = 0;
  int16_t last = static_cast<int16_t>(model.free_node - 1);
  int16_t old_leaf = model.free_node;
  int16_t new_leaf = static_cast<int16_t>(model.free_node + 1);
  model.free_node = static_cast<int16_t>(model.free_node + 2);

  model.nodes[old_leaf] = model.nodes[last];
  model.nodes[old_leaf].parent = last;
  model.symbol_node[model.nodes[old_leaf].child_or_symbol] = old_leaf;

  model.nodes[last].child_or_symbol = old_leaf;
  model.nodes[last].is_leaf = 0;

  model.nodes[new_leaf] = HuffmanNode{0, last, 1, static_cast<int16_t>(symbol)};
  model.symbol_node[symbol] = new_leaf;
}

// Rebuilds the tree from the halved leaf weights; internal weights are sums of
// halved leaves, not halved sums.
void HuffRescale(HuffmanModel& model) {
  model.path_begin = 0;
  model.path_end = 0;
  int used = model.free_node;
  auto& nodes = model.nodes;

  int j = used - 1;
  for (int i = used - 1; i >= 0; --i) {
    if (nodes[i].is_leaf) {
      nodes[j] = nodes[i];
      nodes[j].weight = static_cast<uint16_t>((nodes[j].weight + 1) / 2);
      --j;
    }
  }

  // Pairs from the bottom up; among equal weights the new internal node
  // stands first.
  int i = used - 2;
  for (; j >= 0; --j) {
    uint16_t weight = static_cast<uint16_t>(nodes[i].weight + nodes[i + 1].weight);
    int k = j + 1;
    while (nodes[k].weight > weight) ++k;
    --k;
    for (int m = j; m < k; ++m) nodes[m] = nodes[m + 1];
    nodes[k].weight = weight;
    nodes[k].child_or_symbol = static_cast<int16_t>(i);
    nodes[k].is_leaf = 0;
    i -= 2;
  }

  for (int n = used - 1; n >= 0; --n) {
    if (nodes[n].is_leaf) {
      model.symbol_node[nodes[n].child_or_symbol] = static_cast<int16_t>(n);
    } else {
      nodes[nodes[n].child_or_symbol].parent = static_cast<int16_t>(n);
      nodes[nodes[n].child_or_symbol + 1].parent = static_cast<int16_t>(n);
    }
  }
}
