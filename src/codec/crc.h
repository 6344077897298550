// The archive CRC: a reflected 32-bit CRC over the constant 0xEDB88320 whose
// table is built by a rule of its own, so it is not the standard CRC-32.
#pragma once

#include <cstdint>

#include "codec/crc_tables.h"

constexpr uint32_t CRC_START = 0xFFFFFFFFu;

void BuildCrcTable();

// Runs `count` bytes through the register and gives its new value.
uint32_t UpdateCrc(uint32_t count, uint32_t crc, const uint8_t* bytes);

extern CrcTable crc_table;

// One byte, for the readers that check each rebuilt byte as it comes.
inline uint32_t UpdateCrcByte(uint32_t crc, uint8_t byte) { return CrcTableByte(crc_table, crc, byte); }
