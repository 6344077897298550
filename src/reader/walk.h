// The one walk over a volume set that splice and verify share: open the next
// volume when none is open, read a header, produce the record's bytes, check
// the CRC, leave the volume when it is used up. The two commands differ only
// in what they do with a byte and what they print.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "volume/format.h"
#include "volume/sequence.h"

struct Stream;

enum class WalkKind : uint8_t { SPLICE, VERIFY };

struct Walk {
  WalkKind kind = WalkKind::SPLICE;
  // The 16384-byte buffer every command takes at its start: the Huffman
  // decoder's blocks pass through it on their way to the CRC and the rebuilt
  // file. Stored records are copied straight out of the volume's own stream
  // buffer, and RLE8 bytes go one at a time.
  uint8_t* buffer = nullptr;
  bool record_in_progress = false;
  bool done = false;
  RecordHeader header;     // name, time, date, size and stored crc of the record
  bool long_form = false;  // the record's header is of the long form: its CRC-32C is checked too
  uint64_t produced = 0;
  uint32_t running_crc = 0;
  uint32_t running_crc32c = 0;
  Stream* output = nullptr;  // splice: the file being re-created
  // Splice: the set's volumes as they stood when a stored name first met an
  // existing file, looked up once, since a look-up of a missing volume lists
  // its directory.
  bool volumes_known = false;
  std::array<FileIdentity, LAST_VOLUME_INDEX + 1> volumes{};
  int16_t files = 0;
};
extern Walk walk;

void WalkVolumeSet(WalkKind kind);

// The stored name as it may be shown on a terminal: control characters as '?'.
void SafeName(const char* name, char* shown);
std::string ShownName(std::string_view name);
