#include "persist/zlibcodec.h"

#include <zlib.h>

#include <memory>

namespace {

// The length of a seekable stream: its end position, back at its start.
// -1 when the stream cannot tell.
std::streamoff InputLength(std::istream& in) {
  in.clear(in.rdstate() & ~std::ios_base::eofbit);
  if (!in.seekg(0, std::ios_base::end)) return -1;
  const std::streamoff n = in.tellg();
  if (n < 0 || !in.seekg(0, std::ios_base::beg)) return -1;
  return n;
}

std::streamoff OutputRoom(std::ostream& out) {
  if (!out.seekp(0, std::ios_base::end)) return -1;
  const std::streamoff r = out.tellp();
  if (r < 0 || !out.seekp(0, std::ios_base::beg)) return -1;
  return r;
}

// Reads the whole input into a block of its length; null on a short read.
std::unique_ptr<Bytef[]> ReadAll(std::istream& in, std::streamoff& n) {
  n = InputLength(in);
  if (n < 0) return nullptr;
  std::unique_ptr<Bytef[]> block(new Bytef[n > 0 ? static_cast<size_t>(n) : 1]);
  if (n > 0) {
    in.read(reinterpret_cast<char*>(block.get()), n);
    if (in.gcount() != n) return nullptr;
  }
  return block;
}

}  // namespace

int GZlibCodec::Compress(std::istream& in, std::ostream& out) {
  std::streamoff n = 0;
  std::unique_ptr<Bytef[]> source = ReadAll(in, n);
  if (!source) return 0;
  // The destination has the input's length as its room: data that zlib
  // makes longer than itself is refused.
  std::unique_ptr<Bytef[]> packed(new Bytef[n > 0 ? static_cast<size_t>(n) : 1]);
  uLongf packed_length = static_cast<uLongf>(n);
  const int result = compress(packed.get(), &packed_length, source.get(), static_cast<uLong>(n));
  const std::streamoff room = OutputRoom(out);
  if (result != Z_OK || room < 0 || static_cast<std::streamoff>(packed_length) > room) return 0;
  out.write(reinterpret_cast<const char*>(packed.get()), static_cast<std::streamsize>(packed_length));
  return out.good() ? 1 : 0;
}

int GZlibCodec::Decompress(std::istream& in, std::ostream& out) {
  std::streamoff n = 0;
  std::unique_ptr<Bytef[]> source = ReadAll(in, n);
  if (!source) return 0;
  std::unique_ptr<Bytef[]> unpacked(new Bytef[kDecompressRoom]);
  uLongf unpacked_length = kDecompressRoom;
  const int result = uncompress(unpacked.get(), &unpacked_length, source.get(), static_cast<uLong>(n));
  if (result != Z_OK) return 0;
  // An output that cannot take everything has lost data: that is a failure,
  // not a shorter success.
  out.write(reinterpret_cast<const char*>(unpacked.get()), static_cast<std::streamsize>(unpacked_length));
  return out.good() ? 1 : 0;
}
