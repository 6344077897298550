// Adaptive Huffman over arbitrary bytes. The first byte chooses what the rest is:
//   even: a bit stream in a volume, decoded (and the model updated) until the
//         end symbol or until the set runs out, once a symbol at a time and
//         once in blocks, which must agree;
//   odd:  a file, encoded with its end symbol and decoded again, which must
//         give it back, then the end symbol, and leave the reader right behind
//         the stream's last byte.
#include <string>
#include <vector>

#include "codec/bitio.h"
#include "codec/huffman.h"
#include "fuzz_support.h"
#include "platform/stream.h"
#include "volume/command_cursor.h"
#include "volume/format.h"
#include "volume/sequence.h"

namespace {

// The coder's model and the decoder's bit state, as a reader keeps them.
HuffmanModel huffman;
BitFile input_bits;

void Encode(const std::string& plain) {
  const std::string path = scratch_root + "/VOL/F.S00";
  RunGuarded([&] {
    Stream* out = OpenStream(path, StreamMode::WRITE);
    if (out == nullptr) Broken("cannot create the volume");
    WriteBlock(out, SIGNATURE_V2.data(), SIGNATURE_SIZE);
    HuffInitModel(huffman);
    BitFile bits;
    const auto* bytes = reinterpret_cast<const uint8_t*>(plain.data());
    HuffEncodeBlock(huffman, bits, bytes, static_cast<int64_t>(plain.size()), out);
    HuffEncode(huffman, bits, STOP_SYMBOL, out);
    CloseBitFile(bits, out);
    if (!CloseStream(out)) Broken("cannot write the volume");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartRun(size)) return -1;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    WriteVolumes({std::string(SIGNATURE_V2.begin(), SIGNATURE_V2.end()) + rest});
    // Once a symbol at a time and once in blocks as the readers decode: the
    // same symbols, and the same end, whether the end symbol or a failure.
    static std::vector<int> one_at_a_time, in_blocks;
    for (std::vector<int>* symbols : {&one_at_a_time, &in_blocks}) {
      symbols->clear();
      bool blocks = symbols == &in_blocks;
      bool completed = RunGuarded([&] {
        OpenFirstVolume();
        HuffInitModel(huffman);
        input_bits = BitFile{};
        uint8_t block[64];
        // Every symbol takes at least one bit, so the set runs out in the end.
        for (;;) {
          int32_t count = blocks ? HuffDecodeBlock(huffman, input_bits, cursor, block, sizeof block) : 0;
          symbols->insert(symbols->end(), block, block + count);
          if (count != 0) continue;
          int symbol = HuffDecode(huffman, input_bits, cursor);
          if (symbol < 0 || symbol > STOP_SYMBOL) Broken("a symbol out of range");
          symbols->push_back(symbol);
          if (symbol == STOP_SYMBOL) break;
          HuffUpdate(huffman, symbol);
        }
        symbols->push_back(static_cast<int>(TellStream(cursor.stream)));
      });
      if (!completed) symbols->push_back(-1);
    }
    if (one_at_a_time != in_blocks) Broken("blocks decoded otherwise than a symbol at a time");
    return 0;
  }

  WriteVolumes({});
  Encode(rest);
  volatile bool same = true, stopped = true, at_end = true;
  bool completed = RunGuarded([&] {
    OpenFirstVolume();
    HuffInitModel(huffman);
    input_bits = BitFile{};
    for (char c : rest) {
      int symbol = HuffDecode(huffman, input_bits, cursor);
      if (symbol != static_cast<uint8_t>(c)) same = false;
      if (symbol < 0 || symbol >= STOP_SYMBOL) break;
      HuffUpdate(huffman, symbol);
    }
    stopped = same && HuffDecode(huffman, input_bits, cursor) == STOP_SYMBOL;
    at_end = TellStream(cursor.stream) == cursor.length;
  });
  if (!completed) Broken("the decoder failed on the encoder's own stream");
  if (!same) Broken("decoding did not give back the encoded bytes");
  if (!stopped) Broken("no end symbol after the encoded bytes");
  if (!at_end) Broken("the decoder did not stop at the end of the stream");
  return 0;
}
