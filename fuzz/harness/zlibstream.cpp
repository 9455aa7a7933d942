#include <cstring>
#include <vector>

#include "harness/harness.h"
#include "persist/memstream.h"
#include "persist/pstreams.h"
#include "persist/zlibcodec.h"

namespace {

constexpr size_t kSettingsBlock = 4096;
constexpr size_t kStoredRoom = 902;

// Reads typed values of every kind until the stream fails; each round
// consumes input or fails, and the count bounds it anyway.
void ReadEverything(RWInStream& s) {
  for (int round = 0; round < 2048 && s.IsGood(); ++round) {
    char text[64];
    uint16_t shorts[4];
    uint32_t u = 0;
    int32_t i = 0;
    double d = 0;
    float f = 0;
    char c = 0;
    unsigned char uc = 0;
    switch (round % 8) {
      case 0: s.ReadUShort(shorts[0]); break;
      case 1: s.ReadString(text, sizeof text); break;
      case 2: s.ReadInt(i).ReadULong(u); break;
      case 3: s.ReadChar(c).ReadUChar(uc); break;
      case 4: s.ReadDouble(d).ReadFloat(f); break;
      case 5: s.ReadUShorts(shorts, 4); break;
      case 6: s.ReadRawByte(); break;
      case 7: s.ReadString(text, 2); break;
    }
  }
}

}  // namespace

// The first byte chooses the stream format (low two bits; 3 has no typed
// stream) and whether the rest is zlib data (bit 2 clear) or, so that the
// fuzzer also reaches deep into the typed streams past zlib's checksum, the
// decompressed block itself (bit 2 set).
ZkFuzzOutcome ZkFuzzZlibStream(const uint8_t* data, size_t size) {
  if (size == 0) return kZkRefused;
  const int32_t format = data[0] & 3;
  const bool raw = (data[0] & 4) != 0;
  std::vector<uint8_t> block(kSettingsBlock);
  GZlibCodec codec;
  size_t used = 0;
  if (raw) {
    used = size - 1 < block.size() ? size - 1 : block.size();
    if (used > 0) std::memcpy(block.data(), data + 1, used);
  } else {
    GMemoryInStream in(data + 1, size - 1);
    GMemoryOutStream out(block.data(), block.size());
    if (codec.Decompress(in, out) != 1) return kZkRefused;
    used = static_cast<size_t>(out.tellp());
  }

  GPersistentInputStream holder(block.data(), used, format);
  if (RWInStream* s = holder.Stream()) ReadEverything(*s);

  // What decompressed must come back through the store's path.
  std::vector<uint8_t> stored(kStoredRoom);
  GMemoryInStream bin(block.data(), used);
  GMemoryOutStream sout(stored.data(), stored.size());
  if (codec.Compress(bin, sout) != 1) return kZkRefused;
  {
    std::vector<uint8_t> back(kSettingsBlock);
    GMemoryInStream pin(stored.data(), static_cast<size_t>(sout.tellp()));
    GMemoryOutStream bout(back.data(), back.size());
    if (codec.Decompress(pin, bout) != 1 || static_cast<size_t>(bout.tellp()) != used ||
        std::memcmp(back.data(), block.data(), used) != 0) {
      __builtin_trap();
    }
  }
  return kZkRoundTripped;
}
