// The bytes of volume sets, for building expected volumes and crafted sets,
// written out here so that the tests do not lean on the program's own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The layout of a volume, in bytes: the signature, then for each file a
// record header and its data, then the end record, a header of zero bytes.
// The offsets are from the start of a header; version 1.0 ends before the
// mode, 2.0 after it, and the long form's header goes on to the host name.
constexpr size_t SIGNATURE_BYTES = 12;
constexpr size_t AT_NAME = 0, AT_TIME = 13, AT_DATE = 15, AT_SIZE = 17, AT_CRC = 21, AT_MODE = 25;
constexpr size_t AT_SIZE_HIGH = 26, AT_MODIFIED_NS = 30, AT_PERMISSIONS = 38, AT_CRC32C = 40, AT_HOST_NAME_SIZE = 44,
                 AT_HOST_NAME = 45;
constexpr size_t NAME_BYTES = 13, HEADER_BYTES = 26, LONG_HEADER_BYTES = 45;

// The file name of volume `index` of a set: VolumeFile("SET", 3) is "SET.S03".
std::string VolumeFile(const std::string& set, size_t index);

// The archive CRC, complete (start value and final complement), written out
// here so that the tests do not lean on the program's own.
uint32_t ArchiveCrc(const std::string& bytes);

// Volume set bytes, for building expected volumes and crafted sets.
std::string Signature(const char* version = "2.0");
std::string Header(const std::string& name, uint16_t time, uint16_t date, uint32_t size, uint32_t crc, int mode = -1);
std::string EndRecord();
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
std::string Le64(uint64_t value);

// The long form: its signature, a header with the fields the 2.0 form lacks
// and the host name, and its end record of 45 zero bytes. Each header and the
// end record are closed by a check of 4 bytes: the CRC-32C of the volume's
// number (2 bytes), the header's offset in its volume (8 bytes) and the
// header's bytes before the check. LongHeader and LongEndRecord give them
// without it; Checked adds it, and LongVolume lays out a volume of headers
// and data with every check made for where its header lies.
std::string LongSignature();
struct LongFields {
  int64_t modified_ns = 0;
  uint16_t permissions = 0;
  uint32_t crc32c = 0;
  std::string host_name;
};
std::string LongHeader(const std::string& name, uint16_t time, uint16_t date, uint64_t size, uint32_t crc, int mode,
                       const LongFields& fields);
std::string LongEndRecord();
std::string Checked(const std::string& header, size_t volume, size_t offset);
struct LongRecord {
  std::string header;  // without its check
  std::string data;
};
std::string LongVolume(size_t volume, const std::vector<LongRecord>& records);
constexpr size_t CHECK_BYTES = 4;

// The long form's first revision, version 201, still read: its signature ends
// in 0x01, and its headers and end record carry no check.
std::string FirstLongSignature();

// The CRC-32C (Castagnoli), complete, written out here bit by bit.
uint32_t Crc32c(const std::string& bytes);

// The last-write time and date of a file in the DOS packed form, local time.
struct DosStamp {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosStamp DosStampOf(const std::string& path);

// The archive CRC of a whole file, read in pieces, for files too large to hold.
uint32_t ArchiveCrcOfFile(const std::string& path);
