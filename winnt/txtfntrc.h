// TextFontRecord: what the rendering library keeps for one engine font, in
// the font object's pvConsumer from the font's first use until the engine
// destroys the font. For a TrueType font it holds the view of the font's
// file, fetched again at every use because the engine may move it, and
// where the face's tables start inside it (not 0 only in a collection).
#pragma once

#include <cstdint>

#include "platform/engine/ddi.h"

struct TextFontRecord {
  struct Slot {
    uint32_t tried = 0;
    uint32_t match = 0;
    uint32_t flags = 1;
  };
  uint16_t* coverage = nullptr;  // device-font code coverage, owned
  uint8_t* second = nullptr;     // owned
  const uint8_t* fileView = nullptr;
  uint32_t fileSize = 0;
  uint32_t faceOffset = 0;
  int32_t anyCharSetMatched = 0;
  Slot slots[20];
};

// The record of the font, made at its first use; a TrueType font's file
// view is refreshed. Null without a font.
TextFontRecord* TextFontRecordOf(FONTOBJ* font);
// The record as it is, or null; nothing is made or refreshed.
TextFontRecord* FindTextFontRecord(const FONTOBJ* font);
// Frees the record and its blocks and clears pvConsumer.
void FreeTextFontRecord(FONTOBJ* font);
