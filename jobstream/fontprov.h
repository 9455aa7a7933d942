// GFontProvider: what a font record asks of the library about its glyphs
// (character widths and two cell queries). The rendering library supplies
// the derived class through the operating-system services; the
// user-interface library has none.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"

// The id under which the provider and the rendering engine know a font (the
// engine's font object may stand in it); never stored.
using GProviderFontId = uintptr_t;

class GFontProvider : public MPersistentObject {
 public:
  // Kind id only: the derived classes are the ones stored.
  static constexpr RWClassID kKindId = 866;
  static constexpr uint32_t kVersion = 1;

  GFontProvider() = default;
  GFontProvider(const GFontProvider& other) = default;
  ~GFontProvider() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  // Widths of the codes first to last into widths (last - first + 1
  // places); non-zero on success.
  virtual int32_t GetCharWidthRange(GProviderFontId font, uint16_t first, uint16_t last,
                                    int16_t* widths) = 0;
  // The width of one code; non-zero on success.
  virtual int32_t GetCharWidth(GProviderFontId font, uint16_t code, int16_t& width) = 0;
  virtual int32_t QueryCellFirst(GProviderFontId font, int16_t cellHeight, int32_t a, int32_t b) = 0;
  virtual int32_t QueryCellSecond(GProviderFontId font, int16_t cellHeight, int32_t a, int32_t b) = 0;
};
