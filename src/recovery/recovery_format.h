// The recovery volumes NAME.R00 ... of a set: each begins with an index that
// is enough on its own to check and rebuild the set, then holds its row of
// recovery blocks. All integers are little-endian.
//
//   0   12      signature "SUNDRA REC", 0x1A, 0x00
//   12  8       set identity: CRC-32C of the volume table (low 32 bits) and
//               of the data block table (high 32 bits)
//   20  2       n, data volumes          22  2  k, recovery volumes
//   24  2       r, this volume's row     26  2  F, the code: 0 GF(2^8), 1 GF(2^16)
//   28  4       B, block size            32  8  m, blocks per volume
//   40  4       I, index size, this field and the index CRC included
//   44  12 n    the volume table: each data volume's length (8) and CRC-32C (4)
//   ... 4 D     the data block table: the CRC-32C of every data block, volume
//               0's first; a volume's last block is taken without padding
//   ... 4 k m   the CRC-32C of every recovery block, row 0's first
//   I-4 4       CRC-32C of the index before it
//   I   m B     the recovery blocks
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Never equal to a data volume's signature, so no reader takes it for one.
constexpr int RECOVERY_SIGNATURE_SIZE = 12;
constexpr std::array<uint8_t, RECOVERY_SIGNATURE_SIZE> RECOVERY_SIGNATURE = {'S', 'U', 'N', 'D', 'R',  'A',
                                                                             ' ', 'R', 'E', 'C', 0x1A, 0x00};
constexpr int RECOVERY_HEADER_SIZE = 44;
constexpr uint32_t MIN_RECOVERY_BLOCK_SIZE = 4096;
constexpr uint32_t MAX_RECOVERY_BLOCK_SIZE = 1u << 26;
constexpr int MAX_RECOVERY_SET_VOLUMES = 100;  // for k, and for n over GF(2^8)
// A set of more data volumes takes the code over GF(2^16) (F = 1), which a
// reader of GF(2^8) alone refuses by F; its n goes to the long form's last.
constexpr int MAX_WIDE_SET_VOLUMES = 65535;
// n + k: the points of GF(2^16) the rows and columns take.
constexpr int MAX_RECOVERY_POINTS = 65536;

// Whether a set of n data volumes takes the code over GF(2^16): past 100
// data volumes, and a `streamed` set of any size, one whose number of
// volumes is known only once its first volumes are gone (its record's size
// in a trailer, chopped from standard input into a command): its recovery
// rows are summed over GF(2^16) alone from its first volume on.
inline bool WideRecovery(int n, bool streamed) { return streamed || n > MAX_RECOVERY_SET_VOLUMES; }

struct RecoveryIndex {
  uint64_t identity = 0;
  int n = 0;
  int k = 0;
  int row = 0;
  bool wide = false;                          // F = 1: the code over GF(2^16), n above 100
  uint32_t block_size = 0;                    // B
  uint64_t blocks = 0;                        // m, blocks per volume
  uint64_t index_size = 0;                    // I
  std::vector<uint64_t> lengths;              // n data volume lengths
  std::vector<uint32_t> volume_crcs;          // n, CRC-32C of each whole data volume
  std::vector<uint32_t> data_block_crcs;      // D, volume 0's blocks first
  std::vector<uint32_t> recovery_block_crcs;  // k m, row 0's blocks first
};

// Blocks of B bytes that `length` bytes fill, the last one perhaps in part.
inline uint64_t BlocksOf(uint64_t length, uint32_t block_size) { return (length + block_size - 1) / block_size; }

// m: the blocks of the longest data volume.
uint64_t BlocksPerVolume(const std::vector<uint64_t>& lengths, uint32_t block_size);
// D: the data blocks of all volumes.
uint64_t DataBlocks(const std::vector<uint64_t>& lengths, uint32_t block_size);
// Where volume c's first block CRC stands in the data block table.
uint64_t FirstDataBlock(const std::vector<uint64_t>& lengths, uint32_t block_size, int column);
uint64_t RecoveryIndexSize(int n, int k, uint64_t blocks, uint64_t data_blocks);

// B over GF(2^8): the smallest power of two of at least 4096 and 512 (n + k)
// bytes for which the index stays below 1 % of the volume (99 I < m B). A
// damaged byte costs one block, so blocks are kept as small as that allows.
// Over GF(2^16), where the volume table alone may pass 1 % of a small volume,
// the smallest power of two of at least 4096 for which the index stays below
// 1 % of the data volumes' blocks together (99 I < n m B) and within
// WIDE_INDEX_BUDGET, which bounds the memory it takes.
constexpr uint64_t WIDE_INDEX_BUDGET = 4 << 20;
uint32_t RecoveryBlockSize(const std::vector<uint64_t>& lengths, int k, bool wide);

// Sets the code (WideRecovery), block_size, blocks and index_size from n,
// k, the lengths and whether the set is `streamed`.
void LayOutRecoveryIndex(RecoveryIndex& index, bool streamed);

// The identity from the volume table and the data block table.
uint64_t RecoveryIdentity(const RecoveryIndex& index);

// The I bytes of the index, its CRC last.
std::vector<uint8_t> EncodeRecoveryIndex(const RecoveryIndex& index);

// Reads the first RECOVERY_HEADER_SIZE bytes into the header fields, index_size
// included; false when they are not a recovery volume's header, or the counts
// do not fit together.
bool ParseRecoveryHeader(const uint8_t* bytes, size_t count, RecoveryIndex& index);
// Reads a whole index of `count` bytes; false on a bad CRC, counts or tables
// that do not fit together, or an identity that is not its tables'.
bool ParseRecoveryIndex(const uint8_t* bytes, size_t count, RecoveryIndex& index);
