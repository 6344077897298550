// Command t: lists a volume set and verifies every file without writing.
#pragma once

#include <cstdint>

// The exit status: 0 when every file passed its checks, 1 when one failed
// and the run went on past it, 2 when every file passed but only through the
// set's recovery volumes.
int Verify();

// The name t lists a record's mode by: "Stored", "RLE8", "Huffman", and
// "Unknown" for a mode byte of no mode.
const char* ListedModeName(uint8_t mode);
