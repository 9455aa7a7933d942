// PostScript font downloads of a TrueType font made of the input: the back
// end, with no channel, sends a string of codes of two sub-fonts as a Type 1
// font and as a Type 42 font, and the whole face as Type 42, then lets the
// fonts go. A font whose tables can be read must come back unchanged from
// the TrueType file rebuilt for Type 42.
#include <cstring>
#include <vector>

#include "harness/harness.h"
#include "harness/imagefont.h"
#include "jobstream/dlface.h"
#include "jobstream/textstr.h"
#include "jobstream/ttftfile.h"
#include "persist/bytebuf.h"
#include "postscript/pscript.h"
#include "postscript/psttdata.h"
#include "rw/byteord.h"
#include "rw/rwerr.h"

namespace {

using rwbytes::BE16;
using rwbytes::BE32;

// Every table of the rebuilt file but glyf equals the font's own.
bool RebuiltIsSound(const std::vector<uint8_t>& h, GFont& font) {
  if (h.size() < 12 || BE32(h.data()) != 0x00010000) return false;
  const uint32_t n = BE16(h.data() + 4);
  if (12 + 16ull * n > h.size()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = h.data() + 12 + 16 * i;
    const uint32_t tag = BE32(e);
    const uint32_t offset = BE32(e + 8);
    const uint32_t length = BE32(e + 12);
    uint32_t index = 0;
    while (index < kTTTableCount && GTTFontFileImp::TagOf(index) != tag) ++index;
    if (index == kTTGlyf) continue;
    if (offset > h.size() || h.size() - offset < length) return false;
    GByteBuffer* table = nullptr;
    const uint32_t have = font.GetTable(index, 1, &table);
    const bool same = have == length && table && std::memcmp(table->GetData(), h.data() + offset, length) == 0;
    delete table;
    if (!same) return false;
  }
  return true;
}

void Download(ZkImageFont& font, int16_t choice, const GTextString& text) {
  GPostScript ps;
  ps.SetDownloadChoice(choice);
  ps.PrinterMemory().SetLimit(200000);
  ZkImageFont copy(font);
  if (!ps.CreateDownloadState(&copy, GTextString::kDownloadCodes)) __builtin_trap();
  const GTextString codes(text, GTextString::kDownloadCodes, &ps.GetCodeMap());
  if (choice == GPostScript::kChooseType42) {
    ps.DownloadType42Glyphs(&copy, text);
    GDownloadFace face(new ZkImageFont(font), GTextString::kUnicode);
    ps.HandleDownloadFace(&face);
  } else {
    ps.DownloadType1Glyphs(&copy, text, codes);
  }
  ps.GetFontList().Empty();
  if (ps.PrinterMemory().GetUsed() != 0) __builtin_trap();
}

}  // namespace

ZkFuzzOutcome ZkFuzzPsFont(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return kZkRefused;
  RWClearInputErrors();
  FontMetricRecord metrics;
  metrics.faceName = "Fuzz";
  metrics.height = 40;
  metrics.weight = 400;
  metrics.characterSet = GTextString::kUnicode;
  metrics.xResolution = metrics.yResolution = 600;
  metrics.lastChar = 0xFFFD;
  ZkImageFont font(data, static_cast<uint32_t>(size), metrics);
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 128; ++c) codes.push_back(c);
  for (const uint16_t c : {0xE9, 0x141, 0x142, 0x3A9, 0xFFFF}) codes.push_back(c);
  const GTextString borrowed(GCodeBuffer(codes.data(), static_cast<uint32_t>(codes.size())),
                             static_cast<uint16_t>(codes.size()), GTextString::kUnits16, GTextString::kUnicode);
  const GTextString text(borrowed);
  Download(font, GPostScript::kChooseType1, text);
  Download(font, GPostScript::kChooseType42, text);
  const GPSTrueType tt(&font);
  if (tt.Ok() && !RebuiltIsSound(tt.BuildHeader(), font)) __builtin_trap();
  if (RWInputErrorCount() > 0) return kZkRefused;
  if (!tt.Ok()) {
    RWReportInputError(RWEnvironmentError("[PSFONT] the font lacks the tables a download needs"));
    return kZkRefused;
  }
  return kZkRoundTripped;
}
