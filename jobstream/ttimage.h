// GTTFontFileImage: a TrueType font file over an sfnt image in memory (a
// plain font or one face of a collection), the platform side of
// GTTFontFileImp for files that are not the engine's. The table directory
// is untrusted like the rest: a table whose offset and length do not lie
// inside the image is absent.
#pragma once

#include <cstdint>
#include <vector>

#include "jobstream/ttftfile.h"

// The table directories of an sfnt image: the one of a plain font, or one a
// face of a collection ("ttcf"). False (reported) when the header or a
// face's entry lies outside the image; directories are not checked here.
bool GTTFaceDirectories(const uint8_t* image, uint32_t size, std::vector<uint32_t>* directories);
// The table of that tag in the directory at directory (offsets from the
// image's start, as in collections). False when the directory or the table
// does not lie inside the image, or no table has the tag.
bool GTTFindTable(const uint8_t* image, uint32_t size, uint32_t directory, uint32_t tag,
                  uint32_t* offset, uint32_t* length);

class GTTFontFileImage : public GTTFontFileImp {
 public:
  // Borrows the image, which must outlive the file; face selects the font
  // of a collection ("ttcf"). A directory that cannot be read leaves every
  // table absent (reported).
  GTTFontFileImage(const uint8_t* image, uint32_t size, uint32_t face = 0, GMutex* lock = nullptr);

  void QueryAtHeightFirst(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) override;
  void QueryAtHeightSecond(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) override;
  uint32_t ReadWholeTable(GTTFontId font, uint32_t tag, GByteBuffer** out, uint32_t length) override;
  uint32_t ReadTableRange(GTTFontId font, uint32_t tag, uint32_t offset, uint8_t* destination,
                          uint32_t length) override;
  uint32_t GetTableLength(GTTFontId font, uint32_t tag) override;
  int32_t CanCache() override { return 1; }
  // Files over an image have no engine to draw glyphs: no image, size 0.
  uint32_t RenderGlyph(const GTTGlyphRequest& request, GByteBuffer** image) override;
  uint32_t RenderGlyphMetrics(const GTTGlyphRequest& request) override;

  uint32_t GetTableCount() const { return static_cast<uint32_t>(tables_.size()); }

 private:
  struct Table {
    uint32_t tag;
    uint32_t offset;
    uint32_t length;
  };
  const Table* Find(uint32_t tag) const;

  const uint8_t* image_;
  uint32_t size_;
  std::vector<Table> tables_;
};
