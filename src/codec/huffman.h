// The adaptive Huffman coder of compression mode 2.
#pragma once

#include <array>
#include <cstdint>

struct Stream;
struct VolumeCursor;

constexpr int16_t STOP_SYMBOL = 256;
constexpr int16_t NEW_BYTE_SYMBOL = 257;
constexpr int SYMBOL_COUNT = 258;
constexpr int NODE_COUNT = 2 * SYMBOL_COUNT - 1;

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
};
extern HuffmanModel huffman;

void HuffInitModel(HuffmanModel& model);
void HuffEncode(HuffmanModel& model, int symbol, Stream* stream);
int HuffDecode(HuffmanModel& model, VolumeCursor& cursor);
void HuffUpdate(HuffmanModel& model, int symbol);
void HuffSwapNodes(HuffmanModel& model, int a, int b);
void HuffAddSymbol(HuffmanModel& model, int symbol);
void HuffRescale(HuffmanModel& model);
