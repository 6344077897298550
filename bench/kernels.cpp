// Microbenchmarks of the codec kernels in memory: the archive CRC, RLE8 and
// adaptive Huffman in both directions, and the GF(2^8) and GF(2^16)
// multiply-adds of the recovery volumes. The coded data goes to /dev/null or is
// read from a file that stays in the page cache, so what is timed is the
// kernel and its byte stream, not the disk.
//
//   cmake -S . -B build -DSUNDRA_BENCH=ON && cmake --build build --target kernel_bench
//   build/kernel_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/bitio.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/crc_workers.h"
#include "codec/gf256.h"
#include "codec/gf65536.h"
#include "codec/huffman.h"
#include "codec/rle8.h"
#include "platform/stream.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The coders' models and the decoders' states, as a reader keeps them.
HuffmanModel huffman;
BitFile input_bits;
RleState rle;

constexpr size_t INPUT_SIZE = 4 << 20;
constexpr uint8_t SIGNATURE[12] = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x00};

uint32_t Next(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// Words of a small vocabulary, the frequent ones short, in lines of prose.
Bytes TextLike(size_t size) {
  uint32_t state = 1993;
  std::vector<std::string> words;
  const char* letters = "etaoinshrdlucmfwypvbgkjqxz";
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    int length = 1 + static_cast<int>(Next(state) % (2 + i / 300));
    for (int k = 0; k < length; ++k) w += letters[Next(state) % (4 + i % 22)];
    words.push_back(w);
  }
  Bytes out;
  size_t column = 0;
  while (out.size() < size) {
    uint32_t r = Next(state);
    const std::string& w = words[(r % 3000) * (r % 3000) / 3000];  // skewed towards the front
    out.insert(out.end(), w.begin(), w.end());
    column += w.size() + 1;
    if (r % 17 == 0) out.push_back('.');
    out.push_back(column > 66 ? '\n' : ' ');
    if (column > 66) column = 0;
  }
  out.resize(size);
  return out;
}

// Fixed records: counters, small values, names, zero padding.
Bytes BinaryLike(size_t size) {
  uint32_t state = 386;
  Bytes out;
  uint32_t id = 0, stamp = 740000000;
  while (out.size() < size) {
    uint8_t record[32] = {};
    ++id;
    stamp += Next(state) % 40;
    for (int k = 0; k < 4; ++k) record[k] = static_cast<uint8_t>(id >> (8 * k));
    for (int k = 0; k < 4; ++k) record[4 + k] = static_cast<uint8_t>(stamp >> (8 * k));
    record[8] = static_cast<uint8_t>(Next(state) % 8);
    record[10] = static_cast<uint8_t>('A' + Next(state) % 5);
    out.insert(out.end(), record, record + sizeof record);
  }
  out.resize(size);
  return out;
}

Bytes RandomBytes(size_t size) {
  uint32_t state = 8086;
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(Next(state));
  return out;
}

const Bytes& Corpus(int kind) {
  static const Bytes text = TextLike(INPUT_SIZE);
  static const Bytes binary = BinaryLike(INPUT_SIZE);
  static const Bytes random = RandomBytes(INPUT_SIZE);
  return kind == 0 ? text : kind == 1 ? binary : random;
}

const char* KindName(int kind) { return kind == 0 ? "text" : kind == 1 ? "binary" : "random"; }

// The coders write through a stream with the work file's 16384-byte buffer.
Stream* OpenSink(uint8_t* buffer) {
  Stream* sink = OpenStream("/dev/null", StreamMode::WRITE);
  if (sink == nullptr) std::abort();
  SetStreamBuffer(sink, buffer, 16384);
  return sink;
}

void EncodeRle(const Bytes& input, Stream* out) {
  RleState state;
  RleEncodeBlock(state, input.data(), static_cast<int64_t>(input.size()), out);
  RleFinish(state, out);
}

void EncodeHuffman(const Bytes& input, Stream* out) {
  HuffInitModel(huffman);
  BitFile bits;
  HuffEncodeBlock(huffman, bits, input.data(), static_cast<int64_t>(input.size()), out);
  HuffEncode(huffman, bits, STOP_SYMBOL, out);
  CloseBitFile(bits, out);
}

// A one-volume set BENCH.S00 holding the coded input, opened as the readers open it.
template <typename Encode>
void OpenCodedVolume(const Bytes& input, Encode encode) {
  static uint8_t buffer[16384];
  std::string path = "BENCH_" + std::to_string(getpid()) + ".S00";
  Stream* out = OpenStream(path, StreamMode::WRITE);
  if (out == nullptr) std::abort();
  SetStreamBuffer(out, buffer, sizeof buffer);
  WriteBlock(out, SIGNATURE, sizeof SIGNATURE);
  encode(input, out);
  CloseStream(out);
  if (cursor.stream != nullptr) CloseVolume(cursor);
  cursor.stream = OpenStream(path, StreamMode::READ);
  cursor.length = StreamLength(cursor.stream);
  cursor.version = 200;
  std::remove(path.c_str());  // the open stream keeps it readable
}

void Rewind() { SeekStream(cursor.stream, sizeof SIGNATURE); }

void BM_ArchiveCrc(benchmark::State& state) {
  BuildCrcTable();
  const Bytes& input = Corpus(2);
  for (auto _ : state) {
    uint32_t crc = CRC_START;
    for (size_t at = 0; at < input.size(); at += 16384) crc = UpdateCrc(16384, crc, input.data() + at);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ArchiveCrc);

// The rule of one byte at a time, as the sliced update replaced it.
void BM_ArchiveCrcByteByByte(benchmark::State& state) {
  BuildCrcTable();
  const Bytes& input = Corpus(2);
  for (auto _ : state) {
    uint32_t crc = CRC_START;
    for (uint8_t b : input) crc = UpdateCrcByte(crc, b);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ArchiveCrcByteByByte);

// A window of a stored file as chop, splice and test check it: cut into
// pieces on the pool's threads and joined (first Arg 1), or on one thread
// (first Arg 0); the archive CRC alone (second Arg 0) or with the long form's
// CRC-32C beside it (second Arg 1).
void BM_ArchiveCrcOfAWindow(benchmark::State& state) {
  BuildCrcTable();
  StartCrcWorkers();
  const Bytes& input = Corpus(2);
  bool threads = state.range(0) != 0;
  bool long_form = state.range(1) != 0;
  for (auto _ : state) {
    CrcBlock block;
    BeginCrc(block, input.data(), static_cast<uint32_t>(input.size()), threads, long_form);
    CrcRegisters registers = FinishCrc(block, CrcRegisters{CRC_START, CRC32C_START});
    benchmark::DoNotOptimize(registers.crc ^ registers.crc32c);
  }
  state.SetLabel(std::string(threads ? "pool" : "one thread") + (long_form ? ", both CRCs" : ""));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ArchiveCrcOfAWindow)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->UseRealTime();

// The long form's second check: Arg 1 with the instruction where the
// processor has it, Arg 0 by the tables, as the 32-bit program computes it.
void BM_Crc32c(benchmark::State& state) {
  const Bytes& input = Corpus(2);
  bool instruction = state.range(0) != 0;
  if (instruction && !Crc32cInstructionUsed()) state.SkipWithError("no CRC32 instruction");
  for (auto _ : state) {
    uint32_t crc = CRC32C_START;
    for (size_t at = 0; at < input.size(); at += 16384) {
      crc = instruction ? UpdateCrc32c(16384, crc, input.data() + at)
                        : UpdateCrc32cByTable(16384, crc, input.data() + at);
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Crc32c)->Arg(0)->Arg(1);

void BM_Rle8Encode(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<int>(state.range(0)));
  static uint8_t buffer[16384];
  Stream* sink = OpenSink(buffer);
  for (auto _ : state) {
    SeekStream(sink, 0);
    EncodeRle(input, sink);
  }
  CloseStream(sink);
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Rle8Encode)->Arg(0)->Arg(1)->Arg(2);

void BM_Rle8Decode(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<int>(state.range(0)));
  OpenCodedVolume(input, EncodeRle);
  for (auto _ : state) {
    Rewind();
    rle = RleState{};
    uint32_t sum = 0;
    for (size_t i = 0; i < input.size(); ++i) sum += RleDecodeByte(rle, cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Rle8Decode)->Arg(0)->Arg(1)->Arg(2);

void BM_HuffmanEncode(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<int>(state.range(0)));
  static uint8_t buffer[16384];
  Stream* sink = OpenSink(buffer);
  for (auto _ : state) {
    SeekStream(sink, 0);
    EncodeHuffman(input, sink);
  }
  CloseStream(sink);
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_HuffmanEncode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_HuffmanDecode(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<int>(state.range(0)));
  OpenCodedVolume(input, EncodeHuffman);
  for (auto _ : state) {
    Rewind();
    HuffInitModel(huffman);
    input_bits = BitFile{};
    uint32_t sum = 0;
    for (size_t i = 0; i < input.size(); ++i) {
      int symbol = HuffDecode(huffman, input_bits, cursor);
      HuffUpdate(huffman, symbol);
      sum += static_cast<uint32_t>(symbol);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_HuffmanDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The readers' way: blocks of the walk's buffer size, a symbol at a time
// where a block stops.
void BM_HuffmanDecodeBlock(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<int>(state.range(0)));
  OpenCodedVolume(input, EncodeHuffman);
  static uint8_t block[16384];
  for (auto _ : state) {
    Rewind();
    HuffInitModel(huffman);
    input_bits = BitFile{};
    uint32_t sum = 0;
    for (size_t done = 0; done < input.size();) {
      size_t left = input.size() - done;
      int32_t count = HuffDecodeBlock(huffman, input_bits, cursor, block,
                                      static_cast<int32_t>(left < sizeof block ? left : sizeof block));
      if (count == 0) {
        block[0] = static_cast<uint8_t>(HuffDecode(huffman, input_bits, cursor));
        HuffUpdate(huffman, block[0]);
        count = 1;
      }
      sum += block[count - 1];
      done += static_cast<size_t>(count);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_HuffmanDecodeBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The recovery volumes' hot loop, dst ^= coef * src, by each kernel: Arg 0
// the plain tables (the 32-bit program's only one), 1 SSSE3, 2 AVX2, 3 GFNI. The
// destination is a piece of 16 KiB that stays in the cache, as the recovery
// rows' pieces do, while the source streams past.
void BM_GfMulAdd(benchmark::State& state) {
  const Bytes& input = Corpus(2);
  const GfKernel kernel = static_cast<GfKernel>(state.range(0));
  if (!GfKernelAvailable(kernel)) state.SkipWithError("kernel not available");
  Bytes piece(16384);
  for (auto _ : state) {
    for (size_t at = 0; at + piece.size() <= input.size(); at += piece.size()) {
      GfMulAddBy(kernel, piece.data(), input.data() + at, 0x8E, piece.size());
    }
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_GfMulAdd)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The wide code's hot loop, the same blocks as 16-bit words, by the same
// kernels: beside BM_GfMulAdd, what a byte of the GF(2^16) code costs over
// one of the GF(2^8) code.
void BM_Gf16MulAdd(benchmark::State& state) {
  const Bytes& input = Corpus(2);
  const GfKernel kernel = static_cast<GfKernel>(state.range(0));
  if (!GfKernelAvailable(kernel)) state.SkipWithError("kernel not available");
  Bytes piece(16384);
  for (auto _ : state) {
    for (size_t at = 0; at + piece.size() <= input.size(); at += piece.size()) {
      Gf16MulAddBy(kernel, piece.data(), input.data() + at, 0x8E3B, piece.size() / 2);
    }
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Gf16MulAdd)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The same with the coefficient's multiplier made once and kept, as the
// recovery rows keep it for every piece of a volume.
void BM_Gf16MulAddWith(benchmark::State& state) {
  const Bytes& input = Corpus(2);
  const GfKernel kernel = static_cast<GfKernel>(state.range(0));
  if (!GfKernelAvailable(kernel)) state.SkipWithError("kernel not available");
  const Gf16Multiplier multiplier = MakeGf16Multiplier(kernel, 0x8E3B);
  Bytes piece(16384);
  for (auto _ : state) {
    for (size_t at = 0; at + piece.size() <= input.size(); at += piece.size()) {
      Gf16MulAddWith(multiplier, piece.data(), input.data() + at, piece.size() / 2);
    }
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Gf16MulAddWith)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// Four rows of the wide code, as a pass of the recovery volumes adds each
// data piece into them, by kept multipliers; bytes counted as four rows'
// worth, so that it reads beside BM_GfMulAddRows.
void BM_Gf16MulAddRows(benchmark::State& state) {
  const Bytes& input = Corpus(2);
  const GfKernel kernel = static_cast<GfKernel>(state.range(0));
  if (!GfKernelAvailable(kernel)) state.SkipWithError("kernel not available");
  const uint16_t coefs[4] = {0x8E3B, 0x1234, 0xFEDC, 0x0F0F};
  Gf16Multiplier multipliers[4];
  for (int r = 0; r < 4; ++r) multipliers[r] = MakeGf16Multiplier(kernel, coefs[r]);
  std::vector<Bytes> pieces(4, Bytes(16384));
  for (auto _ : state) {
    for (size_t at = 0; at + 16384 <= input.size(); at += 16384) {
      for (int r = 0; r < 4; ++r) Gf16MulAddWith(multipliers[r], pieces[r].data(), input.data() + at, 16384 / 2);
    }
    benchmark::DoNotOptimize(pieces[0].data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size() * 4));
}
BENCHMARK(BM_Gf16MulAddRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The GF(2^8) code's four rows, one multiply-add each.
void BM_GfMulAddRows(benchmark::State& state) {
  const Bytes& input = Corpus(2);
  const GfKernel kernel = static_cast<GfKernel>(state.range(0));
  if (!GfKernelAvailable(kernel)) state.SkipWithError("kernel not available");
  const uint8_t coefs[4] = {0x8E, 0x12, 0xFE, 0x0F};
  std::vector<Bytes> pieces(4, Bytes(16384));
  for (auto _ : state) {
    for (size_t at = 0; at + 16384 <= input.size(); at += 16384) {
      for (int r = 0; r < 4; ++r) GfMulAddBy(kernel, pieces[r].data(), input.data() + at, coefs[r], 16384);
    }
    benchmark::DoNotOptimize(pieces[0].data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size() * 4));
}
BENCHMARK(BM_GfMulAddRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

BENCHMARK_MAIN();
