// Recovery volumes in floppy mode, where each data volume leaves the drive at
// the next prompt: each volume is read back from its disk once it is written
// and folded into the recovery rows, which grow in unnamed work files (never
// in memory as large as a volume), with the CRC-32C of every 4096 bytes, from
// which the blocks' CRCs come once the block size is known at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/stream.h"

struct VolumeCursor;

constexpr uint32_t GATHER_PIECE_SIZE = 4096;  // the smallest block: every block is whole pieces

struct RecoveryGather {
  int k = 0;
  std::vector<uint64_t> lengths;                  // of the data volumes gathered so far
  std::vector<uint32_t> volume_crcs;              // their CRC-32C
  std::vector<std::vector<uint32_t>> piece_crcs;  // each volume's registers from 0 over each piece
  std::vector<Stream> rows;                       // the sums so far, one work file a row
  PageBytes row_buffers;
  uint64_t row_length = 0;  // bytes in each work file: the longest volume so far
};

void StartRecoveryGather(RecoveryGather& gather, int k);

// Folds the data volume at `path`, the next of the set, just written and
// closed, into the rows.
void GatherVolume(RecoveryGather& gather, const std::string& path);

// Writes each recovery volume onto a disk of its own, after its prompt; one
// that does not fit the disk's free space stops the run with a message, the
// data volumes a complete set all the same.
void WriteGatheredRecovery(RecoveryGather& gather, const VolumeCursor& volumes);
