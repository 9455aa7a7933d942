// GTextStringGraphic: one run of text in one font, with the position of its
// first character and the steps to each next one. The renderer makes it
// from the engine's strings; back ends draw it in HandleTextString.
#pragma once

#include <cstdint>

#include "jobstream/geom.h"
#include "jobstream/graphic.h"
#include "jobstream/ptlist.h"
#include "persist/fields.h"

class GFont;
class GTextEscapements;
class GTextString;

// Extra space a run's characters get (the engine's character and break
// extras), in device units.
struct GTextExtraSpacing {
  int32_t active = 0;
  int16_t breakExtra = 0;  // added to the font's break character
  int16_t charExtra = 0;   // added to every other character
};

class GTextStringGraphic : public GGraphic {
  RW_DECLARE_COLLECTABLE(GTextStringGraphic)

 public:
  static constexpr RWClassID kClassId = 804;
  // Runs are counted in 16 bits; longer ones keep their first characters.
  static constexpr uint32_t kMaxLength = 0xFFFF;

  GTextStringGraphic() = default;
  // count 16-bit codes of the code kind at the points. With codesOwned 1 the
  // text takes the codes over (a block from GCodeBuffer::NewBlock); with 0
  // it borrows them until OwnData. The steps are the differences of
  // successive points; an axis on which all points agree has none.
  GTextStringGraphic(GFont* font, const uint16_t* codes, int32_t codesOwned, int32_t codeKind,
                     const GPointArray& points, int32_t defaultPlacement, uint32_t count,
                     GGraphicBundle* bundle);
  GTextStringGraphic(GFont* font, const uint16_t* codes, int32_t codesOwned, int32_t codeKind,
                     const GShortPoint* points, int32_t defaultPlacement, uint32_t count,
                     GGraphicBundle* bundle);
  // length codes of the character set from origin on: bytes, or 16-bit codes
  // for the sets 1 and 16; double-byte sets pair a lead byte with the next.
  // advances (one a byte or code, or none: the font's widths) are copied;
  // the codes are borrowed until OwnData unless they had to be rebuilt.
  GTextStringGraphic(GFont* font, int32_t characterSet, const void* codes, const int16_t* advances,
                     int32_t defaultPlacement, uint32_t length, GShortPoint origin,
                     const GTextExtraSpacing* extra, GGraphicBundle* bundle);
  // Clones font, text and steps.
  GTextStringGraphic(const GTextStringGraphic& other);
  GTextStringGraphic& operator=(const GTextStringGraphic&) = delete;
  ~GTextStringGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class, the command rule, total advance, origin, and equal (or both
  // absent) font, text and steps.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Captures the text's glyphs in the font and makes the text own its codes.
  void OwnData() override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  GFont* GetFont() const { return font_; }
  GTextString* GetText() const { return text_; }
  GTextEscapements* GetEscapements() const { return escapements_; }
  int16_t GetTotalAdvance() const { return totalAdvance_; }
  int32_t GetDefaultPlacement() const { return defaultPlacement_; }
  GShortPoint GetOrigin() const { return origin_; }
  // Takes font over, deleting the one held before.
  void SetFont(GFont* font);

  // A 16-bit text holding a code of its encoding's private-use ranges.
  bool HasPrivateUseCodes() const;
  // Any code of the text in list: a 16-bit count, then that many codes in
  // ascending order.
  bool ContainsAnyOf(const uint16_t* list) const;

 private:
  void InitFromPoints(const uint16_t* codes, int32_t codesOwned, int32_t codeKind,
                      const GShortPoint* points, uint32_t pointCount, uint32_t count);
  void CaptureGlyphs() const;

  GFont* font_ = nullptr;                  // owned
  GTextString* text_ = nullptr;            // owned
  GTextEscapements* escapements_ = nullptr;  // owned
  int16_t totalAdvance_ = 0;
  int32_t defaultPlacement_ = 0;
  GShortPoint origin_;
};

// Whether code lies in the private-use ranges of the encoding.
bool IsPrivateUseCode(int32_t encoding, uint16_t code);
