/*
 * Builds the bytes of volumes field by field, so tests can compare a program's output with them or
 * feed it crafted sets. Larger pieces are concatenated from smaller ones: Le16 underlies the wider
 * integers, Header underlies LongHeader, and LongVolume passes each header through Checked. Two
 * different CRCs are computed, one for file contents and one for the long form's checks. The last
 * functions read real files for their stamp and CRC.
 */
#include "volume_sets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The archive CRC's register over `count` bytes.
uint32_t UpdateArchiveCrc(uint32_t crc, const unsigned char* bytes, size_t count) {
  static uint32_t table[256];
  // Entries 0 and 1 both come out zero, so entry 2 is the first that can show the table is filled.
  if (table[2] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int k = 0; k < 8; ++k) {
        // The shift comes before the test, so the bit tested is the one above the bit dropped; a
        // stock CRC-32 table has other values.
        v >>= 1;
        if (v & 1) v ^= 0xEDB88320u;
      }
      table[i] = v;
    }
  }
  for (size_t k = 0; k < count; ++k) crc = (crc >> 8) ^ table[(crc ^ bytes[k]) & 0xFF];
  return crc;
}

}  // namespace

uint32_t ArchiveCrc(const std::string& bytes) {
  return ~UpdateArchiveCrc(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Le16(uint16_t value) { return std::string{char(value & 0xFF), char(value >> 8)}; }
std::string Le32(uint32_t value) { return Le16(uint16_t(value & 0xFFFF)) + Le16(uint16_t(value >> 16)); }

std::string Signature(const char* version) { return std::string("SUNDRA ") + version + "\x1A" + std::string(1, '\0'); }

std::string Header(const std::string& name, uint16_t time, uint16_t date, uint32_t size, uint32_t crc, int mode) {
  std::string field = name;
  // Pads a short name with zeros and cuts a long one, keeping later fields at fixed offsets.
  field.resize(13, '\0');
  std::string header = field + Le16(time) + Le16(date) + Le32(size) + Le32(crc);
  if (mode >= 0) header += char(mode);
  return header;
}

std::string EndRecord() { return std::string(26, '\0'); }

std::string Le64(uint64_t value) { return Le32(uint32_t(value & 0xFFFFFFFFu)) + Le32(uint32_t(value >> 32)); }

std::string LongSignature() { return std::string("SUNDRA 2.0\x1A\x02", 12); }

std::string FirstLongSignature() { return std::string("SUNDRA 2.0\x1A\x01", 12); }

std::string LongHeader(const std::string& name, uint16_t time, uint16_t date, uint64_t size, uint32_t crc, int mode,
                       const LongFields& fields) {
  // The mode must not be negative here: without its byte, every later field would lie one byte
  // early.
  return Header(name, time, date, uint32_t(size & 0xFFFFFFFFu), crc, mode) + Le32(uint32_t(size >> 32)) +
         Le64(uint64_t(fields.modified_ns)) + Le16(fields.permissions) + Le32(fields.crc32c) +
         char(fields.host_name.size()) + fields.host_name;
}

std::string LongEndRecord() { return std::string(45, '\0'); }

std::string Checked(const std::string& header, size_t volume, size_t offset) {
  return header + Le32(Crc32c(Le16(uint16_t(volume)) + Le64(offset) + header));
}

std::string LongVolume(size_t volume, const std::vector<LongRecord>& records) {
  std::string bytes = LongSignature();
  // The size before appending is the header's offset: 12 for the first, then 12 + 45 + 4 + 10 = 71
  // after a 45-byte header with 10 data bytes. An end record must be passed as a record.
  for (const LongRecord& record : records) bytes += Checked(record.header, volume, bytes.size()) + record.data;
  return bytes;
}

uint32_t Crc32c(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

std::string VolumeFile(const std::string& set, size_t index) {
  char number[32];
  std::snprintf(number, sizeof number, ".S%02zu", index);
  return set + number;
}

DosStamp DosStampOf(const std::string& path) {
  struct stat status;
  DosStamp stamp;
  // A failed stat yields the zero stamp.
  if (stat(path.c_str(), &status) != 0) return stamp;
  struct tm local;
  time_t when = status.st_mtime;
  localtime_r(&when, &local);
  // Seconds are halved to fit five bits: 13:45:30 gives 26624 + 1440 + 15 = 28079.
  stamp.time = static_cast<uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
  stamp.date = static_cast<uint16_t>((local.tm_year + 1900 - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
  return stamp;
}

uint32_t ArchiveCrcOfFile(const std::string& path) {
  uint32_t crc = 0xFFFFFFFFu;
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<unsigned char> buffer(1 << 20);
  // The register carries over between pieces and is complemented once at the end; a file that
  // can't be opened gives 0, like an empty one.
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0;) {
    crc = UpdateArchiveCrc(crc, buffer.data(), static_cast<size_t>(n));
  }
  if (fd >= 0) close(fd);
  return ~crc;
}
