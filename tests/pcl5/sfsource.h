// The fonts the soft-font tests download: a TrueType font over a font image
// in memory (GTTFontFileImage) with FreeType's monochrome glyph images, and
// the back end whose output the tests read, kept in memory.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness/imagefont.h"
#include "jobstream/font.h"
#include "pcl5/pcl5e.h"

namespace zktest {

class SourceFont : public ZkImageFont {
 public:
  // No record.
  SourceFont() = default;
  // The font of the file (read whole) at an em height of pixels, at 600
  // dpi; kinds as GetFontKind answers.
  SourceFont(const std::string& path, int16_t pixels, int32_t kinds = kTrueTypeFont);
  // The same over a font image.
  SourceFont(std::vector<uint8_t> image, int16_t pixels, int32_t kinds = kTrueTypeFont,
             const char* faceName = "Made");
  SourceFont(const SourceFont& other) = default;
  ~SourceFont() override;

  // FreeType's monochrome image at the em height, rows padded to 32 bits;
  // x, y: left bearing and top above the baseline. As the engine's fonts,
  // a font with TrueType data draws a glyph (by index); a bitmap font the
  // character (Unicode).
  uint32_t GetGlyphBitmap(uint16_t code, int32_t option, GGlyphRect& rect, GByteBuffer** image) override;
  bool ByGlyph() const { return (GetFontKind() & kCaptureTrueType) != 0; }

  FT_Face Face() const;
  // Metrics of the record, to change before a download.
  FontMetricRecord& Metrics() { return GetRecord()->Metrics(); }
  FontStyleRecord& Style() { return GetRecord()->Style(); }
  // Answers for GetGlyphBitmap instead of FreeType: an image of bytes set
  // to 0xA5 with the box given (a box larger than the image tests the back
  // end's check).
  void ForceImage(GGlyphRect box, uint32_t bytes) {
    forcedBox_ = box;
    forcedBytes_ = bytes;
    forced_ = true;
  }

 private:
  struct Source;
  SourceFont(std::shared_ptr<Source> source, int16_t pixels, int32_t kinds, const char* faceName);
  static std::shared_ptr<Source> Open(std::vector<uint8_t> image);

  std::shared_ptr<Source> source_;
  bool forced_ = false;
  GGlyphRect forcedBox_;
  uint32_t forcedBytes_ = 0;
};

// The PCL 5 colour back end with its output kept in memory instead of a
// channel; universal selects the 16-bit font formats.
class CapturedPcl5e : public GPcl5e {
 public:
  explicit CapturedPcl5e(bool universal = false);
  void FlushBuffer(XLStream* stream, uint32_t userValue, const uint8_t* buffer, int32_t length) override;
  // Everything written since the last call.
  std::string Take();

 private:
  std::string out_;
};

// Where the Debian fonts the tests use are installed.
extern const char* const kDejaVuSans;
extern const char* const kDejaVuSerif;
extern const char* const kDejaVuMono;
extern const char* const kIpaGothic;

}  // namespace zktest
