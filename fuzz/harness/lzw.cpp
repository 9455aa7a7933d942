#include <cstring>
#include <vector>

#include "harness/harness.h"
#include "persist/lzw.h"
#include "persist/memstream.h"

namespace {

// The block a decoded bitmap goes into; a larger result is refused.
constexpr size_t kOutputBlock = 64 * 1024;

// Compresses and decompresses bytes; traps when they do not come back.
void CheckRoundTrip(GLZWCodec& codec, const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> packed(2 * n + 16);
  GMemoryInStream in(bytes, n);
  GMemoryOutStream out(packed.data(), packed.size());
  if (codec.Compress(in, out) != 1) __builtin_trap();
  const size_t packed_size = static_cast<size_t>(out.tellp());
  std::vector<uint8_t> back(n + 1);
  GMemoryInStream pin(packed.data(), packed_size);
  GMemoryOutStream bout(back.data(), back.size());
  if (codec.Decompress(pin, bout) != 1) __builtin_trap();
  if (static_cast<size_t>(bout.tellp()) != n || (n && std::memcmp(back.data(), bytes, n) != 0)) {
    __builtin_trap();
  }
}

}  // namespace

ZkFuzzOutcome ZkFuzzLzw(const uint8_t* data, size_t size) {
  GLZWCodec codec;
  std::vector<uint8_t> block(kOutputBlock);
  GMemoryInStream in(data, size);
  GMemoryOutStream out(block.data(), block.size());
  const int answer = codec.Decompress(in, out);
  const std::streamoff written = out.tellp();
  const bool decoded = answer == 1 && written >= 0;
  if (decoded) CheckRoundTrip(codec, block.data(), static_cast<size_t>(written));
  // The raw input as a bitmap to pack.
  CheckRoundTrip(codec, data, size);
  return decoded ? kZkRoundTripped : kZkRefused;
}
