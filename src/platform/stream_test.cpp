#include "platform/stream.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir_test.h"

namespace {

// Small buffers, so that every case crosses their ends, takes the bypass for
// large blocks and seeks both inside and outside the buffered bytes.
constexpr int32_t SMALL_BUFFER = 16;

std::string FileBytes(const std::string& path) {
  Stream* s = OpenStream(path, StreamMode::READ);
  EXPECT_NE(s, nullptr) << path;
  if (s == nullptr) return "";
  std::string bytes;
  for (int c; (c = GetByte(s)) != STREAM_EOF;) bytes += static_cast<char>(c);
  CloseStream(s);
  return bytes;
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

std::string Pattern(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Up to `count` bytes of `file` from `position`, none past its end.
std::string FilePart(const std::string& file, int64_t position, int64_t count) {
  if (position >= static_cast<int64_t>(file.size())) return "";
  return file.substr(static_cast<size_t>(position), static_cast<size_t>(count));
}

// One step on a stream and on the bytes it should stand for.
enum class Op { PUT, WRITE, SEEK, TO_END, GET, READ, BUFFERED };
struct Step {
  Op op;
  int64_t value;  // bytes to put, write or read, or the position to seek to
};

struct WriteModel {
  std::string file;
  int64_t position = 0;
  void Write(const std::string& bytes) {
    if (position + static_cast<int64_t>(bytes.size()) > static_cast<int64_t>(file.size())) {
      file.resize(static_cast<size_t>(position) + bytes.size());
    }
    file.replace(static_cast<size_t>(position), bytes.size(), bytes);
    position += static_cast<int64_t>(bytes.size());
  }
};

// Runs the steps on a write stream with a small buffer and checks the position
// and length after each, and the file after the close.
void CheckWrites(const std::vector<Step>& steps, const std::string& label) {
  Stream* s = OpenStream("W", StreamMode::WRITE);
  ASSERT_NE(s, nullptr);
  uint8_t buffer[SMALL_BUFFER];
  SetStreamBuffer(s, buffer, SMALL_BUFFER);
  WriteModel model;
  uint32_t seed = 1;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    std::string bytes = Pattern(static_cast<size_t>(step.value), seed++);
    switch (step.op) {
      case Op::PUT:
        for (char c : bytes) ASSERT_EQ(PutByte(s, static_cast<uint8_t>(c)), static_cast<uint8_t>(c));
        model.Write(bytes);
        break;
      case Op::WRITE:
        ASSERT_TRUE(WriteBlock(s, bytes.data(), step.value));
        model.Write(bytes);
        break;
      case Op::SEEK:
        ASSERT_TRUE(SeekStream(s, step.value));
        model.position = step.value;
        break;
      case Op::TO_END:
        ASSERT_TRUE(SeekStreamEnd(s));
        model.position = static_cast<int64_t>(model.file.size());
        break;
      default:
        FAIL() << "not a write step";
    }
    ASSERT_EQ(TellStream(s), model.position) << label << ", step " << i;
    ASSERT_EQ(StreamLength(s), static_cast<int64_t>(model.file.size())) << label << ", step " << i;
  }
  ASSERT_TRUE(CloseStream(s));
  EXPECT_EQ(FileBytes("W"), model.file) << label;
}

// Runs the steps on a read stream with a small buffer over `file` and checks
// every byte it gives and its position after each step.
void CheckReads(const std::string& file, const std::vector<Step>& steps, const std::string& label) {
  WriteTestFile("R", file);
  Stream* s = OpenStream("R", StreamMode::READ);
  ASSERT_NE(s, nullptr);
  uint8_t buffer[SMALL_BUFFER];
  SetStreamBuffer(s, buffer, SMALL_BUFFER);
  int64_t position = 0;
  int64_t size = static_cast<int64_t>(file.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    int64_t left = position < size ? size - position : 0;
    switch (step.op) {
      case Op::GET:
        for (int64_t n = 0; n < step.value; ++n) {
          int expected = position < size ? static_cast<uint8_t>(file[static_cast<size_t>(position)]) : STREAM_EOF;
          ASSERT_EQ(GetByte(s), expected) << label << ", step " << i << ", byte " << n;
          if (position < size) ++position;
        }
        break;
      case Op::READ: {
        std::string got(static_cast<size_t>(step.value), '\0');
        int64_t n = ReadBlock(s, got.data(), step.value);
        ASSERT_EQ(n, step.value < left ? step.value : left) << label << ", step " << i;
        got.resize(static_cast<size_t>(n));
        ASSERT_EQ(got, FilePart(file, position, n)) << label << ", step " << i;
        position += n;
        break;
      }
      case Op::SEEK:
        ASSERT_TRUE(SeekStream(s, step.value));
        position = step.value;
        break;
      case Op::BUFFERED: {
        int64_t n = BufferedBytes(s);
        ASSERT_EQ(n == 0, left == 0) << label << ", step " << i;
        ASSERT_LE(n, left) << label << ", step " << i;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(s->pos), static_cast<size_t>(n)),
                  FilePart(file, position, n))
            << label << ", step " << i;
        break;
      }
      default:
        FAIL() << "not a read step";
    }
    ASSERT_EQ(TellStream(s), position) << label << ", step " << i;
  }
  EXPECT_FALSE(s->failed) << label;
  CloseStream(s);
}

class Streams : public InTempDir {};

struct StepsCase {
  const char* name;
  std::vector<Step> steps;
};

// Each case is a way the buffer's bytes and the file's could part.
const StepsCase WRITE_CASES[] = {
    {"bytes across several buffers", {{Op::PUT, 50}}},
    {"a patch inside the buffered bytes", {{Op::PUT, 10}, {Op::SEEK, 3}, {Op::PUT, 2}, {Op::TO_END, 0}, {Op::PUT, 4}}},
    {"a patch behind the buffer, in bytes already written out",
     {{Op::PUT, 40}, {Op::SEEK, 5}, {Op::PUT, 1}, {Op::TO_END, 0}, {Op::PUT, 3}}},
    {"a patch shorter than the bytes after it stays a patch",
     {{Op::PUT, 12}, {Op::SEEK, 2}, {Op::PUT, 1}, {Op::SEEK, 11}, {Op::PUT, 1}}},
    {"a seek back leaves the bytes after it pending", {{Op::PUT, 14}, {Op::SEEK, 4}, {Op::SEEK, 14}, {Op::PUT, 6}}},
    {"a large block bypasses the buffer after pending bytes", {{Op::PUT, 5}, {Op::WRITE, 40}, {Op::PUT, 3}}},
    {"a large block written over pending bytes after a seek back",
     {{Op::PUT, 12}, {Op::SEEK, 2}, {Op::WRITE, 20}, {Op::TO_END, 0}, {Op::PUT, 2}}},
    {"a large block over bytes already in the file",
     {{Op::WRITE, 48}, {Op::SEEK, 8}, {Op::WRITE, 16}, {Op::TO_END, 0}, {Op::WRITE, 1}}},
    {"small blocks that fill the buffer exactly", {{Op::WRITE, 8}, {Op::WRITE, 8}, {Op::WRITE, 8}, {Op::PUT, 1}}},
    {"a seek to the start after a flush of the whole buffer",
     {{Op::PUT, 16}, {Op::PUT, 1}, {Op::SEEK, 0}, {Op::PUT, 1}}},
};

TEST_F(Streams, WritesReachTheFileAsTheyWereMade) {
  for (const StepsCase& c : WRITE_CASES) CheckWrites(c.steps, c.name);
}

const StepsCase READ_CASES[] = {
    {"bytes across several buffers", {{Op::GET, 70}}},
    {"a seek back inside the buffered bytes", {{Op::GET, 10}, {Op::SEEK, 4}, {Op::GET, 8}}},
    {"a seek back before the buffered bytes", {{Op::GET, 40}, {Op::SEEK, 3}, {Op::GET, 20}}},
    {"a seek forward past the buffered bytes",
     {{Op::GET, 2}, {Op::SEEK, 37}, {Op::GET, 5}, {Op::SEEK, 1}, {Op::GET, 2}}},
    {"a large block after a partly used buffer", {{Op::GET, 3}, {Op::READ, 40}, {Op::GET, 4}}},
    {"a seek back after a large block", {{Op::READ, 40}, {Op::SEEK, 38}, {Op::GET, 4}, {Op::SEEK, 0}, {Op::READ, 17}}},
    {"a seek to where a large block ended", {{Op::READ, 32}, {Op::SEEK, 32}, {Op::GET, 3}}},
    {"blocks cut short at the end of the file",
     {{Op::READ, 60}, {Op::READ, 20}, {Op::GET, 2}, {Op::SEEK, 5}, {Op::READ, 100}}},
    {"the buffered bytes, block by block",
     {{Op::BUFFERED, 0},
      {Op::GET, 16},
      {Op::BUFFERED, 0},
      {Op::SEEK, 69},
      {Op::BUFFERED, 0},
      {Op::GET, 1},
      {Op::BUFFERED, 0}}},
    {"a seek past the end reads nothing", {{Op::SEEK, 90}, {Op::GET, 1}, {Op::READ, 4}, {Op::SEEK, 2}, {Op::GET, 2}}},
};

TEST_F(Streams, ReadsGiveTheFilesBytesAtEveryPosition) {
  std::string file = Pattern(70, 99);
  for (const StepsCase& c : READ_CASES) CheckReads(file, c.steps, c.name);
}

// Long random mixes of every step, against the same model, to reach the
// orders the cases above do not name.
TEST_F(Streams, RandomMixesOfStepsAgreeWithTheModel) {
  std::mt19937 random(2024);
  for (int run = 0; run < 200; ++run) {
    std::vector<Step> writes;
    int64_t length = 0;
    int64_t position = 0;
    for (int i = 0; i < 40; ++i) {
      switch (random() % 4) {
        case 0:
          writes.push_back({Op::PUT, static_cast<int64_t>(random() % 20)});
          break;
        case 1:
          writes.push_back({Op::WRITE, static_cast<int64_t>(random() % 40)});
          break;
        case 2:
          writes.push_back({Op::SEEK, length == 0 ? 0 : static_cast<int64_t>(random() % (length + 1))});
          break;
        default:
          writes.push_back({Op::TO_END, 0});
          break;
      }
      const Step& step = writes.back();
      if (step.op == Op::PUT || step.op == Op::WRITE) position += step.value;
      if (step.op == Op::SEEK) position = step.value;
      if (step.op == Op::TO_END) position = length;
      if (position > length) length = position;
    }
    CheckWrites(writes, "random writes " + std::to_string(run));

    std::string file = Pattern(static_cast<size_t>(random() % 100), static_cast<uint32_t>(run));
    std::vector<Step> reads;
    for (int i = 0; i < 40; ++i) {
      switch (random() % 4) {
        case 0:
          reads.push_back({Op::GET, static_cast<int64_t>(random() % 20)});
          break;
        case 1:
          reads.push_back({Op::READ, static_cast<int64_t>(random() % 40)});
          break;
        case 2:
          reads.push_back({Op::SEEK, static_cast<int64_t>(random() % (file.size() + 1))});
          break;
        default:
          reads.push_back({Op::BUFFERED, 0});
          break;
      }
    }
    CheckReads(file, reads, "random reads " + std::to_string(run));
  }
}

// The volume writer relies on this: the signature must be in the file, for a
// second stream to read, while the volume is still open.
TEST_F(Streams, FlushPutsPendingBytesWhereASecondStreamReadsThem) {
  Stream* w = OpenStream("F", StreamMode::WRITE);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WriteBlock(w, "SUNDRA", 6));
  EXPECT_EQ(FileBytes("F"), "");
  ASSERT_TRUE(FlushStream(w));
  EXPECT_EQ(FileBytes("F"), "SUNDRA");
  // A patch of a byte already flushed, and more behind it.
  ASSERT_TRUE(SeekStream(w, 1));
  ASSERT_EQ(PutByte(w, 'u'), 'u');
  ASSERT_TRUE(SeekStreamEnd(w));
  ASSERT_TRUE(WriteBlock(w, " 2", 2));
  ASSERT_TRUE(FlushStream(w));
  EXPECT_EQ(FileBytes("F"), "SuNDRA 2");
  ASSERT_TRUE(CloseStream(w));
}

// A read stream keeps what it has buffered; a seek away from it and back
// must read the file again and see what was written meanwhile.
TEST_F(Streams, ASeekOutsideTheBufferReadsTheFileAgain) {
  WriteTestFile("G", std::string(40, 'a'));
  Stream* r = OpenStream("G", StreamMode::READ);
  ASSERT_NE(r, nullptr);
  uint8_t buffer[SMALL_BUFFER];
  SetStreamBuffer(r, buffer, SMALL_BUFFER);
  EXPECT_EQ(GetByte(r), 'a');
  WriteTestFile("G", std::string(40, 'b'));
  ASSERT_TRUE(SeekStream(r, 30));
  EXPECT_EQ(GetByte(r), 'b');
  ASSERT_TRUE(SeekStream(r, 0));
  EXPECT_EQ(GetByte(r), 'b');
  CloseStream(r);
}

// Two work files at once are two files, and neither has a name that another
// run could open: the directory stays empty. Each reads back what was written.
TEST_F(Streams, WorkFilesAreUnnamedAndApart) {
  uint8_t buffers[2][SMALL_BUFFER];
  Stream first, second;
  ASSERT_TRUE(OpenScratchStream(first, buffers[0], SMALL_BUFFER));
  ASSERT_TRUE(OpenScratchStream(second, buffers[1], SMALL_BUFFER));
  const std::string a = Pattern(100000, 1), b = Pattern(300, 2);
  ASSERT_TRUE(WriteBlock(&first, a.data(), static_cast<int64_t>(a.size())));
  ASSERT_TRUE(WriteBlock(&second, b.data(), static_cast<int64_t>(b.size())));
  EXPECT_TRUE(ListNames(".").empty());
  int index = 0;
  for (auto [stream, bytes] : {std::pair<Stream*, std::string>{&first, a}, {&second, b}}) {
    ASSERT_TRUE(TurnToReading(*stream, buffers[index++], SMALL_BUFFER));
    EXPECT_EQ(StreamLength(stream), static_cast<int64_t>(bytes.size()));
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(ReadBlock(stream, &back[0], static_cast<int64_t>(back.size())), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(GetByte(stream), STREAM_EOF);
    EXPECT_TRUE(CloseStream(stream));
  }
  EXPECT_TRUE(ListNames(".").empty());
}

// Writes at positions, from several threads at once in use, leave the
// stream where it was: each part lands where it was sent, a gap reads as
// zeros, and a part written over takes the place of the old bytes.
TEST_F(Streams, WritesAtPositionsLandWhereTheyWereSent) {
  uint8_t buffer[SMALL_BUFFER];
  Stream work;
  ASSERT_TRUE(OpenScratchStream(work, buffer, SMALL_BUFFER));
  const std::string a = Pattern(5000, 3), b = Pattern(70, 4), c = Pattern(300, 5);
  ASSERT_TRUE(WriteBlockAt(&work, 100, a.data(), static_cast<int64_t>(a.size())));
  ASSERT_TRUE(WriteBlockAt(&work, 6000, b.data(), static_cast<int64_t>(b.size())));
  ASSERT_TRUE(WriteBlockAt(&work, 4900, c.data(), static_cast<int64_t>(c.size())));
  EXPECT_EQ(TellStream(&work), 0);
  const std::string expected = std::string(100, '\0') + a.substr(0, 4800) + c + std::string(6000 - 5200, '\0') + b;
  std::string back(expected.size(), '\0');
  EXPECT_EQ(ReadBlockAt(&work, 0, &back[0], static_cast<int64_t>(back.size())), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(back, expected);
  ASSERT_TRUE(TurnToReading(work, buffer, SMALL_BUFFER));
  EXPECT_EQ(StreamLength(&work), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(CloseStream(&work));
}

// A file opened as it stands changes only once it is truncated, and its lock
// keeps a second writer out while readers share theirs.
TEST_F(Streams, AFileOpenedAsItStandsIsLockedBeforeItChanges) {
  EXPECT_EQ(OpenStreamKeeping("MISSING", false), nullptr);
  EXPECT_TRUE(ListNames(".").empty());
  WriteTestFile("V", "old volume");
  Stream* writer = OpenStreamKeeping("V", false);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(LockStream(writer));
  EXPECT_EQ(FileBytes("V"), "old volume");
  Stream* other = OpenStreamKeeping("V", true);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(LockStream(other));
  CloseStream(other);
  Stream* reader = OpenStream("V", StreamMode::READ);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(LockStream(reader));
  CloseStream(reader);
  EXPECT_EQ(FileBytes("V"), "old volume");
  ASSERT_TRUE(TruncateStream(writer));
  ASSERT_TRUE(WriteBlock(writer, "new", 3));
  ASSERT_TRUE(CloseStream(writer));
  EXPECT_EQ(FileBytes("V"), "new");

  Stream* readers[2] = {OpenStream("V", StreamMode::READ), OpenStream("V", StreamMode::READ)};
  for (Stream* r : readers) {
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(LockStream(r));
  }
  writer = OpenStreamKeeping("V", true);
  ASSERT_NE(writer, nullptr);
  EXPECT_FALSE(LockStream(writer));
  CloseStream(writer);
  for (Stream* r : readers) CloseStream(r);
  EXPECT_EQ(FileBytes("V"), "new");
}

}  // namespace
