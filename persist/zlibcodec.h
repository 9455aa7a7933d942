// Whole-stream zlib compression: the device mode keeps its settings tree
// through it. Both operations read the whole input into memory and write the
// result with one write.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

class GZlibCodec {
 public:
  // Decompressed data larger than this is refused.
  static constexpr uint32_t kDecompressRoom = 16000;

  GZlibCodec() = default;
  virtual ~GZlibCodec() = default;

  // Compresses the whole input (from its start) and writes the result at the
  // start of the output. The room is the output's size as seen by seeking to
  // its end; data whose compressed form is longer than itself or than that
  // room is refused and nothing is written. 1 for success, 0 for failure.
  int Compress(std::istream& in, std::ostream& out);
  // Decompresses the whole input (from its start) and writes the result at
  // the output's position. 1 only when every decompressed byte was taken.
  int Decompress(std::istream& in, std::ostream& out);
};
