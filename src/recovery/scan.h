// The check of a set against its recovery volumes: which blocks of which
// volumes are lost, and which of them the recovery volumes can rebuild.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/stream.h"
#include "recovery/recovery_format.h"
#include "volume/sequence.h"

// What the check found of one volume, data or recovery.
struct VolumeLoss {
  bool present = false;       // its file was found
  int64_t found_length = 0;   // the file's length as found
  std::vector<uint8_t> lost;  // one flag per block: missing, cut off or failing its CRC-32C
  uint64_t lost_blocks = 0;
  bool damaged = false;    // missing, of another length than the index says, or a block lost
  uint32_t whole_crc = 0;  // CRC-32C of the blocks' bytes, where the file holds them all
  // A data volume whose length and CRC-32C are the ones the index gives it:
  // one vote that the index is this set's.
  bool exact = false;
  // The reader's verdict on a data volume that disagrees with the index
  // (WeighIndex): its records pass their checks, so it is kept as it is; or
  // it is of the 2.00 form and differs from its rebuilt volume only in the
  // lowest bits, which its CRC cannot see, so it is rebuilt all the same.
  bool kept = false;
  bool below_crc = false;
};

// A file of a recovery volume's name that does not begin with the recovery
// signature is never taken for one, nor replaced.
// One that another user owns is never trusted: in a shared directory anyone
// may add a file beside a set, but only its owner can change its volumes.
enum class IgnoredWhy : uint8_t { NOT_RECOVERY, DAMAGED_INDEX, OTHER_SET, OTHER_USER };

// A file NAME.Rnn that is not one of the set's recovery volumes.
struct IgnoredRecoveryVolume {
  int16_t number = 0;
  int64_t length = 0;
  IgnoredWhy why = IgnoredWhy::DAMAGED_INDEX;
  int k = 0;  // the recovery volumes its header counts, where the header reads; else 0
};

struct SetScan {
  bool indexed = false;              // one of the set's recovery volumes was found
  RecoveryIndex index;               // the set's index, as its first recovery volume holds it
  std::vector<VolumeLoss> data;      // the n data volumes
  std::vector<VolumeLoss> recovery;  // the k recovery volumes; one not found is lost whole
  std::vector<IgnoredRecoveryVolume> ignored;
  // Data volumes found past the index's n: volumes the index does not know.
  int unindexed_volumes = 0;
  // The plan: a stripe is lost when more of its data blocks are lost than it
  // has good recovery blocks; the data blocks of lost stripes cannot come back.
  std::vector<uint8_t> stripe_lost;
  uint64_t stripes_lost = 0;
  uint64_t blocks_lost = 0;
};

// Finds the set's recovery volumes, NAME.R00 to NAME.R99, and checks every
// data and recovery volume against the index, block by block. Reads every
// volume once; without a recovery volume of the set it reads no data volume.
// Whether the index found is this set's at all is the reader's to decide,
// from what the data volumes say of themselves (DropIndex).
SetScan ScanVolumeSet(const VolumeCursor& cursor);

// Reads the index recovery volume `number` holds at `path`; false where it
// holds none, as the check finds it.
bool ReadRecoveryIndex(const std::string& path, int16_t number, RecoveryIndex& index);
// Whether the data volume at `path` has the length and CRC-32C the index
// gives volume `column`.
bool VolumeMatchesIndex(const std::string& path, const RecoveryIndex& index, int column);

// Whether recovery volume `row` at `path` holds the index's set and the
// row's blocks, each with the CRC-32C the index gives it.
bool RecoveryVolumeMatchesIndex(const std::string& path, const RecoveryIndex& index, int16_t row);

// Takes the index back: every recovery volume of it is ignored as another
// set's, and the scan is as if none had been found.
void DropIndex(SetScan& scan);

// Whether every data and recovery volume is there and intact.
bool SetIsWhole(const SetScan& scan);
// Whether every lost block of a volume lies in a stripe that is not lost.
bool CanRebuild(const SetScan& scan, const VolumeLoss& volume);

// The window in which the volumes are read and rebuilt: a power of two that
// is a multiple or a divisor of the block size, so that a window holds whole
// stripes or a part of one, at most `largest` and no larger than the volumes,
// and small enough that `buffers` windows stay within `budget`, as far as
// MIN_RECOVERY_BLOCK_SIZE allows.
int64_t RecoveryWindow(const RecoveryIndex& index, int buffers, int64_t largest, int64_t budget);

// A volume's file, read through a stream and a small buffer of its own, so
// that every volume of a set may be open at once.
constexpr int32_t VOLUME_FILE_BUFFER = 4096;
struct VolumeFile {
  Stream stream;
  alignas(PAGE_ALIGNMENT) uint8_t buffer[VOLUME_FILE_BUFFER];
  bool open = false;
};
bool OpenVolumeFile(VolumeFile& volume, const std::string& path);
void CloseVolumeFile(VolumeFile& volume);

// Lets the run hold `count` files open at once, every volume of a set of
// `volumes` among them; where the system's hard limit is lower, the run
// stops with a message that names both.
void AllowSetOpen(int volumes, int64_t count);

// A buffer of the heap, starting on a page (DeletePageBuffer gives it back);
// a heap that cannot give it is fatal.
uint8_t* TakeBuffer(int64_t size);

// Reads up to `count` bytes of an open volume from `offset` into `into` and
// zeros what the file does not hold; gives the bytes read.
int64_t ReadVolumeBytes(Stream& stream, int64_t offset, uint8_t* into, int64_t count);
