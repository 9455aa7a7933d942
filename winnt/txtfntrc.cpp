/*
 * Ties a record to an engine font through pvConsumer. The table reads of GTTFontFileNT take that
 * record as it stands, so TextFontRecordOf has to run before them.
 */
#include "winnt/txtfntrc.h"

#include <new>

#include "winnt/ttflplnt.h"

TextFontRecord* FindTextFontRecord(const FONTOBJ* font) {
  return font ? static_cast<TextFontRecord*>(font->pvConsumer) : nullptr;
}

TextFontRecord* TextFontRecordOf(FONTOBJ* font) {
  if (!font) return nullptr;
  auto* record = static_cast<TextFontRecord*>(font->pvConsumer);
  const bool fresh = record == nullptr;
  if (fresh) {
    record = new (std::nothrow) TextFontRecord;
    if (!record) return nullptr;
    font->pvConsumer = record;
  }
  if (font->flFontType & TRUETYPE_FONTTYPE) {
    ULONG size = 0;
    record->fileView = static_cast<const uint8_t*>(FONTOBJ_pvTrueTypeFontFile(font, &size));
    record->fileSize = record->fileView ? size : 0;
    // The face is searched for only when the record is new. Its offset counts from the start of
    // the view, so it stays right when the view moves.
    if (fresh) {
      uint32_t offset = 0;
      GTTFontFileNT::FindFaceInCollection(font, record->fileView, record->fileSize, &offset);
      record->faceOffset = offset;
    }
  }
  return record;
}

void FreeTextFontRecord(FONTOBJ* font) {
  TextFontRecord* record = FindTextFontRecord(font);
  if (!record) return;
  delete[] record->coverage;
  delete[] record->second;
  delete record;
  font->pvConsumer = nullptr;
}
