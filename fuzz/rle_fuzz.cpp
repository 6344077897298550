// RLE8 over arbitrary bytes. The first byte chooses what the rest is:
//   even: an RLE8 stream in a volume, decoded until the set runs out;
//   odd:  a file, encoded and decoded again, which must give it back and
//         leave the reader right behind the last encoded byte.
#include <string>

#include "codec/rle8.h"
#include "fuzz_support.h"
#include "platform/stream.h"
#include "volume/command_cursor.h"
#include "volume/format.h"
#include "volume/sequence.h"

namespace {

// The decoder's state, as a reader keeps it.
RleState rle;

std::string Encode(const std::string& plain) {
  const std::string path = scratch_root + "/VOL/F.S00";
  std::string encoded;
  RunGuarded([&] {
    Stream* out = OpenStream(path, StreamMode::WRITE);
    if (out == nullptr) Broken("cannot create the volume");
    WriteBlock(out, SIGNATURE_V2.data(), SIGNATURE_SIZE);
    RleState state;
    for (char c : plain) RleEncodeByte(state, static_cast<uint8_t>(c), out);
    RleFinish(state, out);
    if (state.failure != nullptr) Broken("cannot write the volume");
    if (!CloseStream(out)) Broken("cannot write the volume");
  });
  return ReadWholeFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartRun(size)) return -1;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    WriteVolumes({std::string(SIGNATURE_V2.begin(), SIGNATURE_V2.end()) + rest});
    // A control byte of 0 or 128 makes the counter wrap: 32768 bytes from
    // two of input. Enough output to use up any input the fuzzer makes.
    const size_t limit = size_t{1} << 22;
    RunGuarded([&] {
      OpenFirstVolume();
      rle = RleState{};
      for (size_t i = 0; i < limit; ++i) RleDecodeByte(rle, cursor);
    });
    return 0;
  }

  WriteVolumes({});
  Encode(rest);
  volatile bool same = true, at_end = true;
  bool completed = RunGuarded([&] {
    OpenFirstVolume();
    rle = RleState{};
    for (char c : rest) {
      if (RleDecodeByte(rle, cursor) != static_cast<uint8_t>(c)) same = false;
    }
    at_end = TellStream(cursor.stream) == cursor.length;
  });
  if (!completed) Broken("the decoder failed on the encoder's own stream");
  if (!same) Broken("decoding did not give back the encoded bytes");
  if (!at_end) Broken("the decoder did not stop at the end of the stream");
  return 0;
}
