// PCL soft-font downloads of a TrueType font made of the input: the PCL 5
// back end makes the soft font (TrueType, or bitmap when its header cannot
// go whole), sends the characters of a string of codes with the composites'
// components, then deletes it. A TrueType header that was sent must carry
// the font's tables unchanged in its "GT" segment and hold its checksum.
#include <cstring>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/imagefont.h"
#include "jobstream/textstr.h"
#include "pcl5/pcl5e.h"
#include "persist/bytebuf.h"
#include "rw/byteord.h"
#include "rw/rwerr.h"

namespace {

using rwbytes::BE16;
using rwbytes::BE32;

// The back end's output kept in memory.
class Captured : public GPcl5e {
 public:
  std::string out;
  void FlushBuffer(XLStream* stream, uint32_t value, const uint8_t* buffer, int32_t length) override {
    if (length > 0) out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    GPcl5e::FlushBuffer(stream, value, buffer, length);
  }
};


// The header's checksum holds and each "GT" table equals the font's.
bool HeaderIsSound(const std::vector<uint8_t>& h, GFont& font) {
  if (h.size() < 74 || BE16(h.data()) != 72 || h[2] != 15) return false;
  uint32_t sum = 0;
  for (size_t i = 64; i < h.size(); ++i) sum += h[i];
  if (sum % 256 != 0) return false;
  size_t at = 72;
  const uint8_t* gt = nullptr;
  uint32_t gtSize = 0;
  while (at + 4 <= h.size() && BE16(&h[at]) != 0xFFFF) {
    const uint32_t size = BE16(&h[at + 2]);
    if (h.size() - at - 4 < size) return false;
    if (h[at] == 'G' && h[at + 1] == 'T') {
      gt = &h[at + 4];
      gtSize = size;
    }
    at += 4 + size;
  }
  if (!gt || gtSize < 12) return false;
  const uint32_t n = BE16(gt + 4);
  if (12 + 16ull * n > gtSize) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = gt + 12 + 16 * i;
    const uint32_t tag = BE32(e);
    const uint32_t offset = BE32(e + 8);
    const uint32_t length = BE32(e + 12);
    if (length == 0) continue;
    if (offset > gtSize || gtSize - offset < length) return false;
    uint32_t index = 0;
    while (index < kTTTableCount && GTTFontFileImp::TagOf(index) != tag) ++index;
    GByteBuffer* table = nullptr;
    const uint32_t have = font.GetTable(index, 1, &table);
    const bool same = have == length && table && std::memcmp(table->GetData(), gt + offset, length) == 0;
    delete table;
    if (!same) return false;
  }
  return true;
}

}  // namespace

ZkFuzzOutcome ZkFuzzSoftFont(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return kZkRefused;
  RWClearInputErrors();
  FontMetricRecord metrics;
  metrics.faceName = "Fuzz";
  metrics.height = 40;
  metrics.xResolution = metrics.yResolution = 600;
  metrics.lastChar = 255;
  ZkImageFont font(data, static_cast<uint32_t>(size), metrics);
  Captured pcl;
  pcl.PrinterMemory().SetLimit(60000);
  GPcl5eFontStateRef* state = pcl.DownloadFont(&font, 2);
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 256; ++c) codes.push_back(c);
  const GTextString borrowed(GCodeBuffer(codes.data(), static_cast<uint32_t>(codes.size())),
                             static_cast<uint16_t>(codes.size()), GTextString::kUnits16, GTextString::kUnicode);
  const GTextString text(borrowed);
  pcl.DownloadTrueTypeGlyphs(&font, text, text);
  std::vector<uint8_t> header;
  const bool built = pcl.BuildTrueTypeHeader(&font, header);
  pcl.GetFontList().UnloadAll();
  pcl.Flush();
  if (!state) __builtin_trap();
  if (built) {
    // What was built is what went out, and it is sound.
    const std::string sent(header.begin(), header.end());
    if (state->GetKind() != GFontDownloadState::kTrueType || pcl.out.find(sent) == std::string::npos ||
        !HeaderIsSound(header, font)) {
      __builtin_trap();
    }
  }
  if (pcl.PrinterMemory().GetUsed() != 0) __builtin_trap();
  if (RWInputErrorCount() > 0) return kZkRefused;
  if (!built) {
    RWReportInputError(RWEnvironmentError("[SOFTFONT] no TrueType header for this font"));
    return kZkRefused;
  }
  return kZkRoundTripped;
}
