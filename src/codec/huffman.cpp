#include "codec/huffman.h"

#include "cli/fatal.h"
#include "codec/bitio.h"

namespace {

// The prefix entries of a leaf, or of an inner node at the table's depth,
// when it lies within that depth: how the codes through it end.
void FillEnds(HuffmanModel& model, int place) {
  int length = model.place_length[place];
  if (length == 0 || length > PREFIX_BITS) return;
  const HuffmanNode& node = model.nodes[place];
  HuffmanPrefix ends;
  ends.symbol = node.is_leaf ? node.child_or_symbol : int16_t{0};
  ends.length = node.is_leaf ? static_cast<uint16_t>(length) : uint16_t{0};
  int first = static_cast<int>(model.place_code[place] << (PREFIX_BITS - length));
  int last = first + (1 << (PREFIX_BITS - length));
  for (int prefix = first; prefix < last; ++prefix) model.prefix_ends[prefix] = ends;
}

// Gives the nodes below `place` their codes and, where they lie within the
// prefix table's depth, their entries there; the place's own code stays. The
// changes of shape are few and mostly near the leaves, so this runs seldom
// and over small subtrees.
void FillBelow(HuffmanModel& model, int place) {
  const HuffmanNode& node = model.nodes[place];
  int length = model.place_length[place];
  uint32_t code = model.place_code[place];
  if (length > 0 && length <= PREFIX_BITS) {
    int first = static_cast<int>(code << (PREFIX_BITS - length));
    int last = first + (1 << (PREFIX_BITS - length));
    for (int prefix = first; prefix < last; ++prefix) {
      std::array<uint16_t, PREFIX_BITS>& path = model.prefix_nodes[prefix];
      path[length - 1] = static_cast<uint16_t>(place);
      if (!node.is_leaf) continue;
      for (int depth = length; depth < PREFIX_BITS; ++depth)
        path[depth] = static_cast<uint16_t>(SPARE_NODES + 2 * depth + 1);
    }
    if (node.is_leaf || length == PREFIX_BITS) FillEnds(model, place);
  }
  if (node.is_leaf) return;
  for (int bit = 0; bit < 2; ++bit) {
    int child = node.child_or_symbol + bit;
    model.place_code[child] = code << 1 | static_cast<uint32_t>(bit);
    model.place_length[child] = static_cast<uint8_t>(length + 1);
    FillBelow(model, child);
  }
}

void FillAll(HuffmanModel& model) {
  model.place_code[0] = 0;
  model.place_length[0] = 0;
  FillBelow(model, 0);
}

// HuffRaiseAlong over the first STEPS entries of `path`.
template <int STEPS>
inline int RaiseSteps(HuffmanNode* nodes, const uint16_t* path) {
  for (int depth = STEPS - 1; depth >= 0; --depth) {
    int n = path[depth];
    uint16_t raised = static_cast<uint16_t>(nodes[n].weight + 1);
    if (nodes[n - 1].weight < raised) return n;
    nodes[n].weight = raised;
  }
  ++nodes[0].weight;
  return 0;
}

// A code of one bit, of a stream mostly of one byte value, takes one step
// instead of PREFIX_BITS; the branch is as well foreseen as the bytes are
// alike (kernel_bench: the spares alone made such data 20 % slower). Inline
// in the block coders, which the 32-bit program's compiler would otherwise
// leave to a call.
inline __attribute__((always_inline)) int RaiseAlong(HuffmanNode* nodes, const uint16_t* path, int length) {
  if (length == 1) return RaiseSteps<1>(nodes, path);
  return RaiseSteps<PREFIX_BITS>(nodes, path);
}

}  // namespace

int HuffRaiseAlong(HuffmanNode* nodes, const uint16_t* path, int length) { return RaiseAlong(nodes, path, length); }

namespace {

// The update of a byte whose way up the prefix table does not give.
void UpdateByParents(HuffmanModel& model, int symbol) {
  if (model.nodes[0].weight == RESCALE_WEIGHT) HuffRescale(model);
  HuffRaise(model, model.symbol_node[symbol]);
}

// A register's width of look-ahead bits; the bits decoded are the same at any width.
using HuffWindow = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
constexpr int WINDOW_BITS = 8 * static_cast<int>(sizeof(HuffWindow));
constexpr int WINDOW_BYTES = static_cast<int>(sizeof(HuffWindow));

inline HuffWindow LoadWindow(const uint8_t* pos) {
  HuffWindow ahead;
  std::memcpy(&ahead, pos, sizeof ahead);
  if constexpr (sizeof ahead == 8) {
    return __builtin_bswap64(ahead);
  } else {
    return __builtin_bswap32(ahead);
  }
}

}  // namespace

void HuffInitModel(HuffmanModel& model) {
  model.symbol_node.fill(-1);
  model.symbol_node[STOP_SYMBOL] = 1;
  model.symbol_node[NEW_BYTE_SYMBOL] = 2;
  model.free_node = 3;
  model.nodes[0] = HuffmanNode{2, -1, 0, 1};
  model.nodes[1] = HuffmanNode{1, 0, 1, STOP_SYMBOL};
  model.nodes[2] = HuffmanNode{1, 0, 1, NEW_BYTE_SYMBOL};
  // A spare's weight wraps as it is raised; the one before it stays the
  // largest there is, so it is never lighter than the spare raised.
  for (int depth = 0; depth < PREFIX_BITS; ++depth) {
    model.nodes[SPARE_NODES + 2 * depth] = HuffmanNode{UINT16_MAX, -1, 0, 0};
    model.nodes[SPARE_NODES + 2 * depth + 1] = HuffmanNode{0, -1, 0, 0};
  }
  FillAll(model);
}

void HuffEncode(HuffmanModel& model, BitFile& bits, int symbol, Stream* stream) {
  int n = model.symbol_node[symbol];
  if (n == -1) n = model.symbol_node[NEW_BYTE_SYMBOL];
  OutputBitField(bits, stream, model.place_code[n], model.place_length[n]);
  if (model.symbol_node[symbol] == -1) {
    OutputBitField(bits, stream, static_cast<uint32_t>(symbol), 8);
    HuffAddSymbol(model, symbol);
  }
}

namespace {

// The encoder's bits wait in a register and go out a byte at a time, in the
// order and to the stream OutputBitField would put them.
struct PendingBits {
  uint64_t bits = 0;  // the last `count` are waiting, first bit highest
  int count = 0;
};

// Puts every whole byte that waits; a failed put is noted as OutputBitField
// notes it, and the bytes after it are dropped.
inline void PutBits(BitFile& bits, Stream* stream, PendingBits& pending) {
  while (pending.count >= 8) {
    pending.count -= 8;
    uint8_t byte = static_cast<uint8_t>(pending.bits >> pending.count);
    if (bits.failure == nullptr && PutByte(stream, byte) != byte) bits.failure = "Fatal error in OutputBit!\n";
  }
}

inline void AddBits(BitFile& bits, Stream* stream, PendingBits& pending, uint32_t value, int count) {
  pending.bits = pending.bits << count | value;
  pending.count += count;
  // At most 31 wait, so that a code of up to 32 bits always fits; four bytes
  // go into the buffer at once when it has room for them, as PutByte would put them.
  if (pending.count < 32) return;
  if (BufferLeft(stream) < 4 || bits.failure != nullptr) {
    PutBits(bits, stream, pending);
    return;
  }
  pending.count -= 32;
  uint32_t word = __builtin_bswap32(static_cast<uint32_t>(pending.bits >> pending.count));
  std::memcpy(BufferCursor(stream), &word, sizeof word);
  AdvanceBuffer(stream, sizeof word);
}

}  // namespace

void HuffEncodeBlock(HuffmanModel& model, BitFile& bits, const uint8_t* bytes, int64_t count, Stream* stream) {
  PendingBits pending;
  pending.count = 7 - __builtin_ctz(bits.bit_mask);
  pending.bits = bits.current_byte >> (8 - pending.count);
  HuffmanNode* nodes = model.nodes.data();
  for (int64_t i = 0; i < count; ++i) {
    int symbol = bytes[i];
    int n = model.symbol_node[symbol];
    if (n == -1) {
      int escape = model.symbol_node[NEW_BYTE_SYMBOL];
      AddBits(bits, stream, pending, model.place_code[escape], model.place_length[escape]);
      AddBits(bits, stream, pending, static_cast<uint32_t>(symbol), 8);
      HuffAddSymbol(model, symbol);
      UpdateByParents(model, symbol);
      continue;
    }
    uint32_t code = model.place_code[n];
    int length = model.place_length[n];
    AddBits(bits, stream, pending, code, length);
    if (length > PREFIX_BITS || nodes[0].weight == RESCALE_WEIGHT) {
      UpdateByParents(model, symbol);
      continue;
    }
    n = RaiseAlong(nodes, model.prefix_nodes[code << (PREFIX_BITS - length)].data(), length);
    if (n != 0) HuffRaise(model, n);
  }
  PutBits(bits, stream, pending);
  bits.current_byte = static_cast<uint16_t>((pending.bits << (8 - pending.count)) & 0xFF);
  bits.bit_mask = static_cast<uint8_t>(0x80u >> pending.count);
}

int HuffDecode(HuffmanModel& model, BitFile& bits, VolumeCursor& source) {
  const HuffmanNode* nodes = model.nodes.data();
  int n = 0;
  while (!nodes[n].is_leaf) n = nodes[n].child_or_symbol + InputBit(bits, source);
  int symbol = nodes[n].child_or_symbol;
  if (symbol == NEW_BYTE_SYMBOL) {
    symbol = static_cast<int>(InputBitField(bits, source, 8) & 0xFFFF);
    // A correct encoder escapes each byte value once; a second leaf would
    // break the tree and, repeated, overrun the node table.
    if (model.symbol_node[symbol] != -1) FatalError(1, "\nCorrupt Huffman stream found.\n");
    HuffAddSymbol(model, symbol);
  }
  return symbol;
}

// One function, longer than the rest: the bit window, its count and the read
// position stay in registers for the whole loop, which calls over a record
// of them would put through memory at every symbol.
int32_t HuffDecodeBlock(HuffmanModel& model, BitFile& bits, VolumeCursor& source, uint8_t* out, int32_t count) {
  Stream* stream = source.stream;
  uint8_t* const start = BufferCursor(stream);
  // Only the volume's own bytes are read, and never the last window's worth:
  // the codes there may run on into the next volume.
  int64_t in_volume = source.length - TellStream(stream);
  const uint8_t* end = BufferLimit(stream);
  if (in_volume < end - start) end = in_volume > 0 ? start + in_volume : start;

  // The window holds `held` bits at its top: first those not yet used of the
  // current byte, then whole bytes from `pos` on.
  uint32_t current = bits.current_byte;
  int held = (__builtin_ctz(bits.bit_mask) + 1) & 7;
  HuffWindow window = held == 0 ? 0 : static_cast<HuffWindow>(current & ((1u << held) - 1)) << (WINDOW_BITS - held);
  uint8_t* pos = start;
  HuffmanNode* nodes = model.nodes.data();
  int32_t done = 0;
  while (done < count && end - pos >= WINDOW_BYTES) {
    // Tops the window up to at least WINDOW_BITS - 8 bits; the bits below
    // `held` that the load sets again are the same bits. It is topped up only
    // when a code and an escaped byte might not fit: the load's address waits
    // on the bits used, so a load for every symbol would stand in the chain
    // from each symbol to the next.
    if (held < 2 * PREFIX_BITS) {
      window |= LoadWindow(pos) >> held;
      pos += (WINDOW_BITS - 1 - held) >> 3;
      held |= WINDOW_BITS - 8;
    }

    int prefix = static_cast<int>(window >> (WINDOW_BITS - PREFIX_BITS));
    const HuffmanPrefix ends = model.prefix_ends[prefix];
    int length = ends.length;
    int symbol = ends.symbol;
    if (length == 0) {
      // Longer than the table: on a bit at a time from the node at its depth.
      int n = model.prefix_nodes[prefix][PREFIX_BITS - 1];
      length = PREFIX_BITS;
      HuffWindow rest = window << PREFIX_BITS;
      while (!nodes[n].is_leaf && length < held) {
        n = nodes[n].child_or_symbol + static_cast<int>(rest >> (WINDOW_BITS - 1));
        rest <<= 1;
        ++length;
      }
      if (!nodes[n].is_leaf) break;
      symbol = nodes[n].child_or_symbol;
    }
    if (symbol >= STOP_SYMBOL) {
      if (symbol == STOP_SYMBOL || length + 8 > held) break;
      symbol = static_cast<int>((window << length) >> (WINDOW_BITS - 8));
      if (model.symbol_node[symbol] != -1) break;
      window <<= length + 8;
      held -= length + 8;
      out[done++] = static_cast<uint8_t>(symbol);
      HuffAddSymbol(model, symbol);
      UpdateByParents(model, symbol);
      continue;
    }
    window <<= length;
    held -= length;
    out[done++] = static_cast<uint8_t>(symbol);

    if (length > PREFIX_BITS || nodes[0].weight == RESCALE_WEIGHT) {
      UpdateByParents(model, symbol);
      continue;
    }
    // HuffUpdate, with the way up known from the code's first bits.
    int n = RaiseAlong(nodes, model.prefix_nodes[prefix].data(), length);
    if (n != 0) HuffRaise(model, n);
  }

  // Back to the reader's state: bytes fetched whose bits are all unused go
  // back to the buffer, and the byte that holds the last bit used is current.
  uint8_t* next = pos - (held >> 3);
  int unused = held & 7;
  SetBufferCursor(stream, next);
  if (next != start) bits.current_byte = next[-1];
  bits.bit_mask = static_cast<uint8_t>(unused == 0 ? 0x80 : 1u << (unused - 1));
  return done;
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
  // Two leaves trade places without a code below them changing: only their
  // symbols move.
  if (!node_a.is_leaf || !node_b.is_leaf) {
    FillBelow(model, a);
    FillBelow(model, b);
  } else {
    FillEnds(model, a);
    FillEnds(model, b);
  }
}

// Splits the last node, always a leaf of the lowest weight, into that leaf
// and a new leaf of weight 0 for the symbol.
void HuffAddSymbol(HuffmanModel& model, int symbol) {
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
  FillBelow(model, last);
}

// Rebuilds the tree from the halved leaf weights; internal weights are sums of
// halved leaves, not halved sums.
void HuffRescale(HuffmanModel& model) {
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
  FillAll(model);
}
