#include "reader/verify_json.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/cp437.h"
#include "platform/dos_time.h"
#include "platform/write_all.h"
#include "reader/read_through.h"
#include "volume/command_cursor.h"

namespace {

// A data volume as the walk opened it.
struct ListedVolume {
  int32_t number = 0;
  int64_t size = 0;
  bool rebuilt = false;  // read from its rebuilt volume
  bool failed = false;   // a record in it failed its check, or the run stopped in it
};

// Process-wide: a stop writes the document from it.
struct JsonListing {
  std::vector<ListedVolume> volumes;
  std::string files;   // the file objects so far, a line each
  int32_t failed = 0;  // of them, failed: a CRC, or the record the run stopped in
  int16_t version = 0;
  bool record_under_way = false;
  int32_t record_volume = 0;     // where the record under way began
  std::vector<int32_t> missing;  // named missing by the walk, with no index to size them
  std::string document;
};
JsonListing listing;

// The length of the UTF-8 character at the start of `bytes`, 0 when none
// begins there: no overlong form, no surrogate, nothing past U+10FFFF.
size_t Utf8Length(std::string_view bytes) {
  auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  const unsigned lead = at(0);
  auto follows = [&](size_t i, unsigned low, unsigned high) { return at(i) >= low && at(i) <= high; };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      if (c < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
  }
}

// Gives whether every byte was taken as it is.
bool AppendHostText(std::string& out, std::string_view bytes) {
  bool whole = true;
  out += '"';
  for (size_t i = 0; i < bytes.size();) {
    size_t length = Utf8Length(bytes.substr(i));
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      whole = false;
      ++i;
    } else if (length == 1) {
      AppendEscaped(out, static_cast<unsigned char>(bytes[i++]));
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  out += '"';
  return whole;
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  for (char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

std::string Number(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

std::string Crc(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"%08" PRIX32 "\"", value);
  return text;
}

// The DOS time as ISO 8601 in local time, which is what DOS keeps; null
// where the fields name no moment.
std::string IsoTime(uint16_t time, uint16_t date) {
  int64_t seconds = 0;
  if (!UnpackDosTime(PackedTime{time, date}, seconds)) return "null";
  const DosFields f = UnpackDosFields(PackedTime{time, date});
  char text[80];
  std::snprintf(text, sizeof text,
                "\"%04" PRId32 "-%02" PRId32 "-%02" PRId32 "T%02" PRId32 ":%02" PRId32 ":%02" PRId32 "\"", f.year,
                f.month, f.day, f.hour, f.minute, f.second);
  return text;
}

std::string VersionText(int16_t version) {
  if (version == 0) return "null";
  char text[16];
  std::snprintf(text, sizeof text, "\"%4.2f\"", version / 100.0);
  return text;
}

// The record of the walk, with its status and the volumes it lies in.
std::string FileObject(const Walk& reading, int32_t last_volume, const char* status) {
  const RecordHeader& h = reading.header;
  std::string o = "{\"name\": " + JsonDosText(h.name);
  if (reading.long_form) {
    std::string_view host(h.host_name, h.host_name_size);
    o += ", \"host_name\": ";
    if (!AppendHostText(o, host)) o += ", \"host_name_hex\": \"" + Hex(host) + "\"";
  }
  o += ", \"size\": " + Number(static_cast<int64_t>(h.size));
  o += ", \"time\": " + IsoTime(h.time, h.date);
  o += ", \"mode\": \"" + std::string(ListedModeName(reading.mode)) + "\"";
  if (reading.long_form) {
    char permissions[16];
    std::snprintf(permissions, sizeof permissions, "\"%04o\"", h.permissions);
    o += ", \"permissions\": " + std::string(permissions);
  }
  o += ", \"crc\": " + Crc(h.crc);
  if (reading.long_form) o += ", \"crc32c\": " + Crc(h.crc32c);
  o += ", \"status\": \"" + std::string(status) + "\", \"volumes\": [";
  for (int32_t v = listing.record_volume; v <= last_volume; ++v) {
    if (v > listing.record_volume) o += ", ";
    o += Number(v);
  }
  return o + "]}";
}

// A file that failed damns the volumes it lies in (`blamed`), unless a gap
// in the set cut it: then the volumes named missing or cut short are the
// damage.
enum class Blame : uint8_t { VOLUMES, GAP };
void AddFile(const Walk& reading, int32_t last_volume, bool passed, Blame blamed = Blame::VOLUMES) {
  listing.record_under_way = false;
  if (!listing.files.empty()) listing.files += ",\n";
  listing.files += "    " + FileObject(reading, last_volume, passed ? "passed" : "failed");
  if (passed) return;
  ++listing.failed;
  if (blamed == Blame::GAP) return;
  for (ListedVolume& volume : listing.volumes) {
    if (volume.number >= listing.record_volume && volume.number <= last_volume) volume.failed = true;
  }
}

std::string VolumeObject(char kind, int number, int64_t size, const char* status) {
  return "{\"number\": " + Number(number) + ", \"name\": " + JsonHostText(ShownVolumeName(cursor, kind, number)) +
         ", \"size\": " + Number(size) + ", \"status\": \"" + status + "\"";
}

// The data volumes the walk opened, and those the index knows that it did
// not reach, in the order of their numbers.
std::string DataVolumes() {
  const SetScan& scan = read_through.scan;
  std::vector<std::pair<int, std::string>> listed;
  for (const ListedVolume& volume : listing.volumes) {
    const bool scan_damaged = scan.indexed && volume.number < static_cast<int32_t>(scan.data.size()) &&
                              scan.data[volume.number].damaged && !scan.data[volume.number].kept;
    const char* status = volume.rebuilt ? "rebuilt" : volume.failed || scan_damaged ? "damaged" : "good";
    std::string object = VolumeObject('s', volume.number, volume.size, status);
    // A rebuilt volume's own file, which r would replace.
    if (volume.rebuilt && volume.number < static_cast<int32_t>(scan.data.size())) {
      object += scan.data[volume.number].present ? ", \"file\": \"damaged\"" : ", \"file\": \"missing\"";
    }
    listed.emplace_back(volume.number, object + "}");
  }
  for (int32_t number : listing.missing) {
    if (scan.indexed && number < static_cast<int32_t>(scan.data.size())) continue;  // sized by the index below
    std::string object = "{\"number\": " + Number(number) +
                         ", \"name\": " + JsonHostText(ShownVolumeName(cursor, 's', number)) +
                         ", \"size\": null, \"status\": \"missing\"}";
    listed.emplace_back(number, object);
  }
  for (int c = 0; scan.indexed && c < static_cast<int>(scan.data.size()); ++c) {
    auto walked = [c](const ListedVolume& volume) { return volume.number == c; };
    if (std::any_of(listing.volumes.begin(), listing.volumes.end(), walked)) continue;
    const VolumeLoss& loss = scan.data[c];
    const char* status = !loss.present ? "missing" : loss.damaged && !loss.kept ? "damaged" : "good";
    int64_t size = loss.present ? loss.found_length : static_cast<int64_t>(scan.index.lengths[c]);
    listed.emplace_back(c, VolumeObject('s', c, size, status) + "}");
  }
  std::sort(listed.begin(), listed.end());
  std::string text;
  for (const auto& [number, object] : listed) text += (text.empty() ? "    " : ",\n    ") + object;
  return text;
}

const char* IgnoredText(IgnoredWhy why) {
  switch (why) {
    case IgnoredWhy::NOT_RECOVERY:
      return "not a recovery volume";
    case IgnoredWhy::DAMAGED_INDEX:
      return "damaged index";
    case IgnoredWhy::OTHER_USER:
      return "of another user";
    default:
      return "of another set";
  }
}

// The set's recovery volumes as the check before the walk found them, and
// every file of their names that it ignored, with the reason.
std::string RecoveryVolumes() {
  const SetScan& scan = read_through.scan;
  std::vector<std::pair<int, std::string>> listed;
  const int64_t length = static_cast<int64_t>(scan.index.index_size + scan.index.blocks * scan.index.block_size);
  for (int r = 0; r < static_cast<int>(scan.recovery.size()); ++r) {
    auto ignored = [r](const IgnoredRecoveryVolume& file) { return file.number == r; };
    if (std::any_of(scan.ignored.begin(), scan.ignored.end(), ignored)) continue;
    const VolumeLoss& loss = scan.recovery[r];
    const char* status = !loss.present ? "missing" : loss.damaged ? "damaged" : "good";
    listed.emplace_back(r, VolumeObject('r', r, loss.present ? loss.found_length : length, status) + "}");
  }
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    listed.emplace_back(file.number, VolumeObject('r', file.number, file.length, "ignored") + ", \"why\": \"" +
                                         IgnoredText(file.why) + "\"}");
  }
  std::sort(listed.begin(), listed.end());
  std::string text;
  for (const auto& [number, object] : listed) text += (text.empty() ? "    " : ",\n    ") + object;
  return text;
}

const char* ExitMeaning(int status, bool stopped) {
  if (stopped) return "the run stopped before the end of the set";
  if (status == 0) return "every file passed its checks";
  if (status == 1) return "a file failed its checks";
  if (AnyKept(read_through.scan)) return "every file passed its checks; the recovery volumes disagree with the set";
  return "every file passed its checks, but volumes are missing or damaged";
}

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \n") + 1 - start);
}

std::string Array(const std::string& items) { return items.empty() ? "[]" : "[\n" + items + "\n  ]"; }

// Writes the document and gives the exit status.
int WriteDocument(int status, bool stopped) {
  std::string& d = listing.document;
  d = "{\n  \"set\": " + JsonHostText(SetAsTyped(cursor)) + ",\n";
  d += "  \"version\": " + VersionText(listing.version) + ",\n";
  d += "  \"volumes\": " + Array(DataVolumes()) + ",\n";
  d += "  \"recovery_volumes\": " + Array(RecoveryVolumes()) + ",\n";
  d += "  \"files\": " + Array(listing.files) + ",\n";
  d += "  \"summary\": {\"files\": " + Number(walk.files) + ", \"volumes\": " + Number(cursor.index + 1) +
       ", \"failed\": " + Number(listing.failed) + "},\n";
  d += "  \"exit\": {\"status\": " + Number(status) + ", \"meaning\": \"" + ExitMeaning(status, stopped) + "\"},\n";
  d += "  \"error\": " + (stopped ? JsonHostText(Trimmed(FatalMessage())) : std::string("null")) + "\n}\n";
  if (!WriteAll(STDOUT_FILENO, d.data(), static_cast<int64_t>(d.size()), AT_CURRENT_POSITION)) {
    FatalError(1, "Error writing standard output.\n");
  }
  return status;
}

// Where the run stopped: the record under way failed, and so did the volume
// the walk was in.
int WriteStoppedDocument(int code) {
  if (listing.record_under_way) AddFile(walk, cursor.index, false);
  if (cursor.stream != nullptr && !listing.volumes.empty() && listing.volumes.back().number == cursor.index) {
    listing.volumes.back().failed = true;
  }
  return WriteDocument(code, true);
}

}  // namespace

void StartJsonDocument() {
  listing = JsonListing{};
  SetStopStep(&WriteStoppedDocument);
}

int EndJsonDocument(int status) {
  SetStopStep(nullptr);
  return WriteDocument(status, false);
}

// A zero-length record is never decoded, so its mode byte is never refused.
const char* ListedModeName(uint8_t mode) {
  constexpr const char* MODE_NAMES[LAST_MODE + 1] = {"Stored", "RLE8", "Huffman"};
  return mode <= LAST_MODE ? MODE_NAMES[mode] : "Unknown";
}

void JsonNoteVolume() {
  if (!options.json) return;
  if (listing.version == 0) listing.version = cursor.version;
  ListedVolume volume;
  volume.number = cursor.index;
  volume.size = cursor.length;
  volume.rebuilt = SubstituteOf(cursor, cursor.index) != nullptr;
  listing.volumes.push_back(volume);
}

// A gap the walk named on its way: the record it cut failed, the volume left
// is damaged where it was cut short, and the volumes named missing follow it.
void JsonNoteGap(const Walk& reading) {
  if (!options.json) return;
  const int32_t left = reading.gap.left;
  if (reading.gap.record_failed && listing.record_under_way) AddFile(reading, left, false, Blame::GAP);
  int gaps = reading.gap.named;
  if (gaps > 0 && reading.cut_named == left) {
    --gaps;
    for (ListedVolume& volume : listing.volumes) {
      if (volume.number == left) volume.failed = true;
    }
  }
  for (int i = 0; i < gaps; ++i) listing.missing.push_back(left + 1 + i);
}

void JsonNoteRecordBegun() {
  if (!options.json) return;
  listing.record_under_way = true;
  listing.record_volume = cursor.index;
}

void JsonNoteRecord(const Walk& reading, bool passed) {
  if (!options.json) return;
  AddFile(reading, cursor.index, passed);
}

std::string JsonHostText(std::string_view bytes) {
  std::string text;
  AppendHostText(text, bytes);
  return text;
}

std::string JsonDosText(std::string_view bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      AppendEscaped(text, byte);
    } else {
      char utf8[3];
      text.append(utf8, static_cast<size_t>(Cp437ToUtf8(byte, utf8)));
    }
  }
  return text + "\"";
}
