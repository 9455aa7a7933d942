// A bitmap made of the input (depth, planes, geometry, row alignment,
// compression, palette and pixel bytes, all as given) written by the PCL 5
// back end as a raster image in a colour mode the input picks. A bitmap
// whose rows cannot be read must be reported; one that can must give the
// announced number of rows, every transfer block carrying the bytes its
// header counts.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/palette.h"
#include "harness/fuzzbitmap.h"
#include "harness/harness.h"
#include "harness/pcl5dec.h"
#include "jobstream/bitmap.h"
#include "pcl5/pcl5e.h"
#include "pcl5/pcl5raster.h"
#include "rw/rwerr.h"

namespace {

using zkfuzz::Check;

// Keeps what the back end writes.
class Capture : public GPcl5e {
 public:
  explicit Capture(int32_t mode) { colorMode_ = mode; }
  void FlushBuffer(XLStream*, uint32_t, const uint8_t* buffer, int32_t length) override {
    if (buffer && length > 0) bytes.append(reinterpret_cast<const char*>(buffer), size_t(length));
  }
  std::string bytes;
};

// The number after "ESC*<group>" up to the parameter letter at `at`.
bool Number(const std::string& s, size_t& at, int64_t& value, char& letter) {
  size_t end = at;
  while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '-')) ++end;
  if (end == at || end >= s.size() || end - at > 9) return false;
  value = std::strtoll(s.substr(at, end - at).c_str(), nullptr, 10);
  letter = s[end];
  at = end + 1;
  return true;
}

// Rows the raster data of the output decode to; -1 when malformed.
int64_t DecodedRows(const std::string& s, int64_t rowBytes, int64_t& announced) {
  int64_t method = -1;
  int64_t rows = 0;
  std::vector<uint8_t> seed(size_t(std::max<int64_t>(rowBytes, 1)), 0);
  std::vector<std::vector<uint8_t>> adaptive;
  for (size_t at = s.find("\x1b*"); at != std::string::npos; at = s.find("\x1b*", at)) {
    at += 2;
    if (at >= s.size()) break;
    const char group = s[at++];
    int64_t value = 0;
    char letter = 0;
    if (group != 'b' && group != 'r') continue;
    if (!Number(s, at, value, letter)) continue;
    if (group == 'r' && letter == 't') announced = value;
    if (group == 'b' && letter == 'M') method = value;
    if (group == 'b' && letter == 'W') {
      if (value < 0 || size_t(value) > s.size() - at) return -1;
      const auto* data = reinterpret_cast<const uint8_t*>(s.data() + at);
      at += size_t(value);
      if (method == 2) {
        std::vector<uint8_t> row;
        if (!zktest::DecodePackBits(data, size_t(value), row)) return -1;
        ++rows;
      } else if (method == 3) {
        if (!zktest::DecodeDeltaRow(data, size_t(value), seed)) return -1;
        ++rows;
      } else if (method == 5) {
        adaptive.clear();
        std::fill(seed.begin(), seed.end(), uint8_t{0});
        if (!zktest::DecodeAdaptive(data, size_t(value), seed, adaptive)) return -1;
        rows += int64_t(adaptive.size());
      }
    }
  }
  return rows;
}

}  // namespace

// Input: mode, depth and planes, width (2 bytes), height, alignment and
// flags, palette size, then pixel (or packed) bytes.
ZkFuzzOutcome ZkFuzzPcl5Raster(const uint8_t* data, size_t size) {
  if (size < 8) return kZkRoundTripped;  // nothing to draw
  RWClearInputErrors();
  const int32_t mode = data[0] % 3;
  const bool enlarge = data[7] & 1;
  int16_t width = 0;
  int16_t height = 0;
  const GBitmap bitmap = ZkFuzzBitmap(data + 1, data + 8, size - 8, width, height);
  if (bitmap.IsNull()) return kZkRoundTripped;

  Capture pcl(mode);
  GPcl5eRasterRequest request;
  request.bitmap = bitmap;
  request.source = GRect(0, 0, width, height);
  const int16_t scale = enlarge ? 2 : 1;
  request.destination = GRect(100, 100, static_cast<int16_t>(100 + width * scale),
                              static_cast<int16_t>(100 + height * scale));
  pcl.WriteRasterImage(request);
  pcl.Flush();
  if (RWInputErrorCount() > 0) return kZkRefused;

  // Every row the image announced arrived, each block whole.
  const int64_t rowBytes = (int64_t(std::max<uint32_t>(bitmap.GetBitsPerPixel(), 1)) * width * scale + 7) / 8;
  int64_t announced = -1;
  const int64_t rows = DecodedRows(pcl.bytes, rowBytes, announced);
  Check(rows >= 0);
  if (announced >= 0) Check(rows == announced);
  return kZkRoundTripped;
}
