// Helpers for the codec tests: a directory to work in, work files
// written through a Stream, volume sets to decode from, and a child process
// that runs a fatal path and hands back its exit code and standard output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "support/temp_dir_test.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

inline const Bytes SIGNATURE_2_0 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x00};
inline const Bytes SIGNATURE_1_0 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '1', '.', '0', 0x1A, 0x00};

// The directory a codec test works in, entered; a volume the test left open
// is closed before it goes.
struct ScratchDir : TempDir {
  ScratchDir() : TempDir(TempDir::ENTER) {}
  ~ScratchDir() {
    if (cursor.stream != nullptr) CloseVolume(cursor);
  }
};

inline Bytes ReadFileBytes(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

// count bytes counting up from first, wrapping at 256.
inline Bytes Ascending(uint8_t first, size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Opens the work file WORK.TMP, lets `write` fill it and gives its bytes.
template <typename Write>
Bytes WriteWorkFile(Write write) {
  Stream* stream = OpenStream("WORK.TMP", StreamMode::WRITE);
  if (stream == nullptr) std::abort();
  write(stream);
  if (!CloseStream(stream)) std::abort();
  return ReadFileBytes("WORK.TMP");
}

inline std::string VolumePath(size_t index) { return "T.S" + std::to_string(index / 10) + std::to_string(index % 10); }

// Writes the set T.S00, T.S01, ...: each volume a signature and its slice.
// Volumes of an earlier set beyond the new last one are removed.
inline void WriteVolumeSet(const std::vector<Bytes>& slices, const Bytes& signature = SIGNATURE_2_0) {
  for (size_t i = 0; i < slices.size(); ++i) WriteFileBytes(VolumePath(i), Join({signature, slices[i]}));
  for (size_t i = slices.size(); i <= LAST_VOLUME_INDEX; ++i) std::remove(VolumePath(i).c_str());
}

// The coded stream cut before each of the ascending positions.
inline std::vector<Bytes> CutAt(const Bytes& stream, std::initializer_list<size_t> cuts) {
  std::vector<Bytes> slices;
  size_t begin = 0;
  for (size_t cut : cuts) {
    slices.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                        stream.begin() + static_cast<std::ptrdiff_t>(cut));
    begin = cut;
  }
  slices.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.end());
  return slices;
}

inline std::vector<Bytes> OneBytePerVolume(const Bytes& stream) {
  std::vector<Bytes> slices;
  for (uint8_t byte : stream) slices.push_back({byte});
  return slices;
}

// Opens volume 00 of the set T the way a reader does, outside floppy mode.
inline void OpenVolumeSet() {
  if (cursor.stream != nullptr) CloseVolume(cursor);
  cursor.drive = -1;
  cursor.set = FileSpec{};
  cursor.set.name = "T";
  cursor.index = 0;
  OpenNextVolume(cursor);
  ReadVolumeSignature(cursor);
}

// Whether the reader stands at the very end of volume `last_index`: it read
// the whole set and did not open a volume after it.
inline bool ConsumedExactly(int16_t last_index) {
  return cursor.stream != nullptr && cursor.index == last_index && TellStream(cursor.stream) == cursor.length;
}

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string output;  // what it wrote to standard output
};

// Runs `body` in a child process with standard output caught in a pipe; a
// body that returns ends the child with code 0.
template <typename Body>
ChildResult RunInChild(Body body) {
  std::fflush(nullptr);
  FlushConsole();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) std::abort();
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], 1);
    close(pipe_ends[1]);
    body();
    FlushConsole();
    _exit(0);
  }
  close(pipe_ends[1]);
  ChildResult result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipe_ends[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace codec_test
