/*
 * Builds a metrics file in one growing string and turns parsed records back into the writer's
 * input, so that a file can be parsed and written again. Space is appended as zeros first and then
 * patched in place, since the low-level writers store little-endian values only into bytes that
 * already exist.
 */
#include "harness/metricsfile.h"

namespace zkfuzz {
namespace {

void Put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string WriteMetricsFile(uint32_t headerValue, const std::vector<MetricsFont>& fonts) {
  std::string out(32 + 4 * fonts.size(), '\0');
  Put32(out, 8, headerValue);
  Put32(out, 28, static_cast<uint32_t>(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    const MetricsFont& f = fonts[i];
    const size_t at = out.size();
    // Table entries count from the start of the file, while the name and selection offsets count
    // from the start of their record.
    Put32(out, 32 + 4 * i, static_cast<uint32_t>(at));
    // The fixed 28 bytes already hold the first code, at offset 26. Three codes need 4 more bytes,
    // so the face name starts at 32; a two-letter name with its NUL puts the selection at 35.
    const size_t further = f.symbolSets.size() > 1 ? 2 * (f.symbolSets.size() - 1) : 0;
    out.append(28 + further, '\0');
    const uint32_t faceOffset = static_cast<uint32_t>(28 + further);
    const uint32_t selectionOffset = faceOffset + static_cast<uint32_t>(f.faceName.size() + 1);
    Put16(out, at + 4, static_cast<uint16_t>(f.faceName.size() + 1));
    Put32(out, at + 6, faceOffset);
    Put16(out, at + 10, static_cast<uint16_t>(f.selection.size() + 1));
    Put32(out, at + 12, selectionOffset);
    Put16(out, at + 16, f.weight);
    Put16(out, at + 18, f.italic);
    out[at + 20] = static_cast<char>(f.pitchFamily);
    out[at + 21] = static_cast<char>(f.typeByte);
    Put16(out, at + 22, static_cast<uint16_t>(f.height));
    Put16(out, at + 24, static_cast<uint16_t>(f.symbolSets.size()));
    for (size_t s = 0; s < f.symbolSets.size(); ++s) Put16(out, at + 26 + 2 * s, f.symbolSets[s]);
    out.append(f.faceName).push_back('\0');
    out.append(f.selection).push_back('\0');
  }
  // The shortest file a reader takes is 36 bytes.
  if (out.size() < GFontMetrics::kMinimumSize) out.resize(GFontMetrics::kMinimumSize, '\0');
  // Must come after the padding, so that the stored size includes it.
  Put32(out, 4, static_cast<uint32_t>(out.size()));
  return out;
}

std::vector<MetricsFont> FontsOf(const GFontMetrics& metrics) {
  std::vector<MetricsFont> fonts;
  for (const GFontMetricsRecord& r : metrics.records) {
    fonts.push_back({r.faceName, r.selection, r.symbolSets, r.weight, r.italic, r.pitchFamily,
                     r.typeByte, r.height});
  }
  return fonts;
}

}  // namespace zkfuzz
