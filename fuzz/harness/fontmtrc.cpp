/*
 * Parses the input as font metrics and traps when the parser, the device font list and the writer
 * disagree about it. A refused input must have raised the error count and left no records. An
 * accepted one is built into a list, then written out from its parsed fonts and parsed a second
 * time for comparison.
 */
#include <memory>

#include "config/devfont.h"
#include "config/fontmtrc.h"
#include "harness/harness.h"
#include "harness/metricsfile.h"
#include "rw/rwerr.h"

namespace {

bool SameFonts(const std::vector<zkfuzz::MetricsFont>& a, const std::vector<zkfuzz::MetricsFont>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.faceName != y.faceName || x.selection != y.selection || x.symbolSets != y.symbolSets ||
        x.weight != y.weight || x.italic != y.italic || x.pitchFamily != y.pitchFamily ||
        x.typeByte != y.typeByte || x.height != y.height) {
      return false;
    }
  }
  return true;
}

}  // namespace

ZkFuzzOutcome ZkFuzzFontMetrics(const uint8_t* data, size_t size) {
  // Errors counted before this call are not cleared, so a refusal is judged by whether the count
  // moved from here.
  const uint32_t errors = RWInputErrorCount();
  GFontMetrics metrics;
  if (!ParseFontMetrics(data, size, metrics)) {
    if (RWInputErrorCount() == errors || !metrics.records.empty()) __builtin_trap();
    return kZkRefused;
  }
  // Both uses of a file: the list and the enumeration's names.
  std::unique_ptr<GDeviceFontList> list(BuildDeviceFontList(metrics, 416, 1));
  size_t visible = 0;
  for (const GFontMetricsRecord& record : metrics.records) {
    // A record counts only when it is not hidden and has a symbol set: three records, one of them
    // hidden, give at most 2.
    visible += !record.IsHidden() && !record.symbolSets.empty();
    if (DecorateFaceName(record).size() > record.faceName.size() + 8) __builtin_trap();
  }
  if (!list || list->GetCount() != visible || list->GetHeaderValue() != metrics.headerValue) {
    __builtin_trap();
  }
  // What was read is written again and reads back the same.
  const std::vector<zkfuzz::MetricsFont> fonts = zkfuzz::FontsOf(metrics);
  const std::string again = zkfuzz::WriteMetricsFile(metrics.headerValue, fonts);
  GFontMetrics back;
  if (!ParseFontMetrics(reinterpret_cast<const uint8_t*>(again.data()), again.size(), back) ||
      back.headerValue != metrics.headerValue || !SameFonts(zkfuzz::FontsOf(back), fonts)) {
    __builtin_trap();
  }
  return kZkRoundTripped;
}
