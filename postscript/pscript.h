// GPostScript: the PostScript level 2 back end. It turns the job's commands
// into PostScript through its GPSLibWriter, whose sink it is.
//
//   pscript.cpp  object, stored form, command routing, sink
//   pspage.cpp   document, page, abort, pass-through, download header,
//                coordinate spaces and the page transform
//   psdraw.cpp   vector graphics and the graphics state
//   psimage.cpp  raster images and patterns
//   psfont.cpp   font states, the font list, the code map, sub-fonts
//   psfontdl.cpp font download: Type 3, Type 1 and Type 42
//   pstext.cpp   text: printer fonts, encodings, selection and show
#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "config/grayconv.h"
#include "jobstream/bitmap.h"
#include "jobstream/geom.h"
#include "jobstream/pdlgen.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "postscript/psfont.h"
#include "postscript/pslib.h"
#include "rw/cstring.h"

class GMedia;
class GTransformAttribute;
class GPointListGraphic;
class GClip;
class GPaletteTable;
struct GRasterClip;
class GTextEscapements;
class GDeviceFontList;
struct FontMetricRecord;
class GTextString;
class GPSTrueType;

class GPostScript : public GPDLGenerator, public GPSLibSink {
  RW_DECLARE_COLLECTABLE(GPostScript)

 public:
  static constexpr RWClassID kClassId = 768;
  static constexpr uint32_t kVersion = 1;
  // The pass-through language this back end takes.
  static constexpr uint16_t kLanguage = 768;
  // The download-header kind that writes procedure set 0 again.
  static constexpr uint32_t kHeaderProcSetAgain = 19;
  // Configuration keys.
  static constexpr uint32_t kSourceMapKey = 85;
  static constexpr uint32_t kFormMapKey = 192;
  static constexpr uint32_t kDitherListKey = 330;
  static constexpr uint32_t kPageStringsBKey = 533;
  static constexpr uint32_t kPageStringsAKey = 537;
  static constexpr uint32_t kSetupStrings1Key = 607;
  static constexpr uint32_t kSetupStrings2Key = 609;
  // Application-flag bits.
  static constexpr uint32_t kRestoreByGsave = 1;
  static constexpr uint32_t kForcedDownload = 1u << 30;
  // Coordinate spaces.
  static constexpr int32_t kNoSpace = 0;
  static constexpr int32_t kPageSpace = 1;
  static constexpr int32_t kDeviceSpace = 2;

  GPostScript();
  GPostScript(const RWCString& name, GState* initialState, GConfiguration* configuration,
              uint32_t key);
  // Copy from context: the job values, with a new writer.
  GPostScript(const GPostScript& other);
  GPostScript& operator=(const GPostScript& other) = delete;
  ~GPostScript() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  GCommand* ProcessCommand(GCommand* command) override;
  // Its own handling of lists.
  bool TakesListsChildByChild() const override { return false; }
  void Reset() override;
  void ConfigurationChanged(GPeripheral* changed) override;

  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandlePageStart(GPageStart* command) override;
  uint16_t HandlePageEnd(GPageEnd* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  uint16_t HandleJobAbort(GJobAbort* command) override;
  uint16_t HandlePassThrough(GPassThroughCommand* command) override;
  uint16_t HandleDownloadHeader(GDownloadHeaderCommand* command) override;
  // Every header id sends the standard procedure set.
  bool LookupHeader(uint32_t id, RWCString& name) override;
  uint16_t HandleTransformAttribute(GTransformAttribute* attribute) override;

  // Fonts leave the printer through their states (DeleteFont).
  uint16_t RemoveFont(GFontDownloadState*) override { return 0; }
  uint32_t QueryFontSupport(const void* font) override;
  uint32_t FindDeviceFont(const void* metrics, int32_t orientationClass, int32_t nameKind, void** result,
                          int32_t italic, int32_t weight, void** description) override;
  uint16_t HandleTextString(GTextStringGraphic* graphic) override;
  uint16_t HandleDownloadFace(GDownloadFace* command) override;

  // ---- Font download (psfontdl.cpp).
  // Download choices.
  static constexpr int16_t kChooseType1 = 1;
  static constexpr int16_t kChooseType1Made = 2;
  static constexpr int16_t kChooseType42 = 8;
  // A Type 1 eexec section is closed past this many bytes.
  static constexpr uint32_t kType1Section = 31500;
  // A string of the Type 42 data holds fewer bytes than this.
  static constexpr uint32_t kType42Piece = 65535;

  // The font's new state (a TrueType font: Type 42 or Type 1; a bitmap
  // font: Type 3), named, listed and given to the font; null for a font of
  // neither kind.
  GPostScriptFontStateRef* CreateDownloadState(GFont* font, int32_t encoding);
  void DownloadType3Font(GFont* font, uint32_t sub);
  // The glyphs of source (as the font knows them) under the codes of
  // codes (the download codes shown), those not sent yet.
  void DownloadType3Glyphs(GFont* font, const GTextString& source, const GTextString& codes);
  void DownloadType1Font(GFont* font, uint32_t sub);
  void DownloadType1Glyphs(GFont* font, const GTextString& source, const GTextString& codes);
  // complete: the whole glyph data goes with the font (a face download).
  void DownloadType42Font(GFont* font, uint32_t sub, bool complete, int32_t encoding);
  void DownloadType42Glyphs(GFont* font, const GTextString& text);
  // The character a code of a text in encoding stands for; 0 when unknown.
  uint32_t CharacterOf(GFont* font, uint32_t index, int32_t encoding, uint16_t code);
  // Tells the printer the character of a downloaded code (font index,
  // download code, glyph name written as format) once, for text extraction.
  void NameCharacter(uint32_t index, uint16_t code, uint32_t character, const char* format);
  // Replaces every defined sub-font of the index by an empty one.
  void DeleteFont(uint32_t index, int32_t kind);
  // The published Type 1 encryption, in place.
  static void EncryptType1(uint8_t* data, uint32_t length, uint16_t key);
  // The glyph's Type 1 charstring, encrypted; empty when the font cannot
  // give the glyph's outline.
  std::vector<uint8_t> ConvertGlyphToType1(GFont* font, uint32_t glyph);
  void WriteType1Procedures();
  void WriteType3Procedures();
  void WriteType42Procedures();

  // ---- Text (pstext.cpp).
  GPostScriptFontStateRef* FindDeviceFontState(GFont* font);
  // The first printer font of the lists the filter keeps that serves the
  // record; in: the list it came from.
  const GDeviceFontDescription* FindDeviceFontFor(FontMetricRecord& record, const GDeviceFontList** in);
  // Whether the printer font serves the font (data: the font).
  static int32_t MatchDeviceFont(const GDeviceFontDescription* description, void* data);
  // The 16-bit text as bytes of one of the printer font's character sets;
  // null when none takes it. The caller owns the result.
  GTextString* ConvertTextForDeviceFont(const GTextString& text, const GCharacterSetList& sets, int32_t encoding);
  void WriteEncodingMapping(int32_t characterSet);
  void WriteEncodingMappings();
  // natural: each code's own advance in the font sent (null: not known).
  void ShowText(GFont* font, int32_t kind, const GDeviceFontDescription* description, int32_t encoding,
                GShortPoint position, const GTextString& text, const GTextEscapements* advances,
                const int16_t* natural = nullptr);
  // The Type 3 advances of codes, each glyph sent; empty when one is not.
  std::vector<int16_t> Type3Advances(GPostScriptFontStateRef* state, const GTextString& codes) const;
  void ShowStretches(int64_t x, int64_t y, const uint8_t* bytes, uint32_t count, const int16_t* steps,
                     const int16_t* natural, uint32_t bold);
  void SelectFont(GFont* font, int32_t encoding, const GDeviceFontDescription* description, int32_t mode,
                  uint32_t sub);

  GPostScriptFontList& GetFontList() { return fontList_; }
  GPostScriptCodeMap& GetCodeMap() { return codeMap_; }
  GPostScriptSubFonts& SubFonts() { return subFonts_; }
  int16_t GetDownloadChoice() const { return downloadChoice_; }
  void SetDownloadChoice(int16_t choice) { downloadChoice_ = choice; }
  void SetDeviceFontFilter(int16_t filter) { deviceFontFilter_ = filter; }
  void SetForcedDownload(bool on) { forcedDownload_ = on ? 1 : 0; }
  int32_t GetMappingCharacterSet() const { return mappingCharSet_; }
  const RWCString& GetLastFontName() const { return lastFontName_; }

  // Vector graphics (psdraw.cpp).
  uint16_t HandleArc(GCommand* command) override;
  uint16_t HandleChord(GCommand* command) override;
  uint16_t HandleEllipse(GEllipseGraphic* graphic) override;
  uint16_t HandlePie(GCommand* command) override;
  uint16_t HandleRoundRectangle(GCommand* command) override;
  uint16_t HandleRectangle(GRectangleGraphic* graphic) override;
  uint16_t HandlePolygon(GPolygonGraphic* graphic) override;
  uint16_t HandlePolyLine(GPolyLineGraphic* graphic) override;
  uint16_t HandlePolyLineTo(GPolyLineToGraphic* graphic) override;
  uint16_t HandlePolyBezier(GPolyBezierGraphic* graphic) override;
  uint16_t HandlePolyBezierTo(GPolyBezierToGraphic* graphic) override;
  uint16_t HandlePath(GPathGraphic* graphic) override;
  uint16_t HandleBeginScan(GCommand* command) override;
  uint16_t HandleScanLine(GCommand* command) override;
  uint16_t HandleEndScan(GCommand* command) override;
  // Graphics state (psdraw.cpp).
  uint16_t HandleBrush(GBrush* attribute) override;
  uint16_t HandleNoBrush(GNoBrush* attribute) override;
  uint16_t HandlePen(GPen* attribute) override;
  uint16_t HandleDashedPen(GDashedPen* attribute) override;
  uint16_t HandleNoPen(GNoPen* attribute) override;
  uint16_t HandleCap(GCap* attribute) override;
  uint16_t HandleJoint(GJoint* attribute) override;
  uint16_t HandleMiterJoint(GMiterJoint* attribute) override;
  uint16_t HandleFillMode(GFillMode* attribute) override;
  uint16_t HandleClipToPage(GClipToPage* attribute) override;
  uint16_t HandleClipToPath(GClipToPath* attribute) override;
  uint16_t HandleClipToRectangle(GClipToRectangle* attribute) override;
  uint16_t HandleClipToSingleRectangle(GClipToSingleRectangle* attribute) override;
  uint16_t HandleRasterOperation(GRasterOperation* attribute) override;
  uint16_t HandleColorMap(GColorMap* attribute) override;
  uint16_t HandleHalftone(GHalftone* attribute) override;
  uint16_t HandleValueAttribute(GValueAttribute* attribute) override;
  uint16_t HandleStringAttribute(GStringAttribute* attribute) override;
  uint16_t HandleEnumAttribute(GEnumAttribute* attribute) override;
  uint16_t HandleRangeAttribute(GRangeAttribute* attribute) override;
  uint16_t SetPenPattern(GRasterPaint* paint) override;
  uint16_t SetPenColor(GColorPaint* paint) override;
  uint16_t SetBrushPattern(GRasterPaint* paint) override;
  uint16_t SetBrushColor(GColorPaint* paint) override;

  // Page space (1) or device space (2).
  virtual void SelectCoordinateSpace(int32_t kind);
  // Writes the paint's bitmap as a pattern left on the operand stack;
  // 1 when one was written (brush mode 1, pen mode 2).
  virtual int32_t DownloadPattern(GRasterPaint* paint, uint16_t mode);
  // Writes the bitmap's source rectangle onto the destination through the
  // raster chain: an image (pattern 0) or a pattern left on the stack.
  virtual void WriteRasterImage(GBitmap bitmap, const GRasterClip* clip, const GRect& source,
                                const GRect& destination, int32_t pattern, int32_t transparent,
                                uint16_t mode);
  uint16_t HandleRaster(GRasterGraphic* graphic) override;
  // The raster handler's work once the page scale it draws under is known.
  uint16_t DrawRaster(GRasterGraphic* graphic, GState* bundle, float sx, float sy);
  // While a raster graphic is drawn: its bundle has no brush.
  bool maskWithoutBrush_ = false;
  // The image being drawn has this many pixels a dot of its destination
  // (GRasterGraphic::Fineness): the printer scales it, not the chain.
  int32_t rasterFineness_ = 1;
  uint16_t DrawRasterParts(const GBitmap& bitmap, const GRect& box, const GRect& source, const GRect& destination,
                          int32_t rop);
  // The raster chain's scaling selector for images: 2 where grey images
  // are dithered to one bit here, 0 where the printer takes their greys.
  uint8_t DitherScaling() const;
  // Whether the rows of a band are dithered as they are sent.
  bool RowsDithered(const GBitmap& bitmap) const;
  // The part of the page space, under the placement last written drawn at
  // scale (sx, sy), that falls on the medium's printable area.
  GRect PrintableBox(float sx, float sy) const;
  // The scale of the page placement last written.
  float placedScale_[2] = {1.0f, 1.0f};
  // Its offset (device pixels) and turn (degrees).
  int32_t placedOffset_[2] = {0, 0};
  int32_t placedRotation_ = 0;

 private:
  // A part of a page band: in 8-bit palette form where its colours allow
  // (halved while they do not), its rows repeated repeat times.
  void WriteBandPart(const GBitmap& bitmap, const GRasterClip* clip, const GRect& source, const GRect& destination,
                     int32_t repeat);
  // WriteRasterImage of an image whose rows the printer repeats: the chain
  // makes the destination's height divided by repeat rows, which the
  // image stretches over the destination.
  void WriteRepeatedRows(GBitmap bitmap, const GRasterClip* clip, const GRect& source, const GRect& destination,
                         int32_t pattern, int32_t transparent, int32_t repeat);

 public:

  // GPSLibSink: to the channel while output is enabled; the first failure
  // disables output and becomes the pending error.
  uint16_t FlushBuffer(const uint8_t* bytes, uint32_t count) override;
  // The first output failure since the last call, cleared.
  uint16_t TakePendingError();

  GPSLibWriter& Writer() { return *writer_; }
  int16_t GetXResolution() const { return xResolution_; }
  int16_t GetYResolution() const { return yResolution_; }
  int32_t GetColor() const { return color_; }
  int32_t GetRawMode() const { return rawMode_; }
  int32_t GetCoordinateSpace() const { return coordinateSpace_; }
  uint32_t GetPageCount() const { return pageCount_; }
  bool IsOutputEnabled() const { return outputEnabled_ != 0; }
  bool IsRestoreByGsave() const { return restoreByGsave_ != 0; }
  const GMedia* GetCurrentMedia() const;
  void SetStoredValue(int16_t value) { storedValue_ = value; }
  // The job's colour-to-grey function for brushes, pens and grey images.
  void SetGrayConversion(const GGrayConversion& conversion) { gray_ = conversion; }
  const GGrayConversion& GetGrayConversion() const { return gray_; }
  bool IsDeviceSpaceFirst() const { return deviceSpaceFirst_ != 0; }
  int16_t GetCurrentX() const { return currentX_; }
  int16_t GetCurrentY() const { return currentY_; }

 private:
  static constexpr uint16_t kShortWrite = 5;
  void ClearJobFlags();
  uint16_t WriteToChannel(const uint8_t* bytes, uint32_t length);
  void CopyJobValues(const GPostScript& other);
  void Fail(uint16_t code);
  void SelectDitherMatrix();
  void ReadPaperSource(GState* page);
  void SetPageStrings(GState* document);
  // Page space under a placement: the page set-up, then its offset,
  // rotation and scale. A failure stays pending for the caller.
  void WritePagePlacement(const GTransformAttribute& placement);
  // The box primitives' shared path: open, the emitter, paint.
  uint16_t DrawBox(GCommand* command, int32_t kind);
  void Open();
  void PaintUnlessCompound();
  void SetCurrent(int32_t x, int32_t y);
  // The continuations of lines and curves, also for the first handlers.
  void LineTo(const GPointListGraphic* shape);
  void BezierTo(const GPointListGraphic* shape);
  // A clip's rule line; answers the region used (0 or 1).
  int32_t WriteClipRule(const GClip* clip);
  uint16_t Done(uint16_t code);
  // The image colour space; answer 1 for an indexed one.
  int32_t WriteColorPalette(const GPaletteTable* palette, int32_t depth);
  int32_t WriteGrayPalette(const GPaletteTable* palette, int32_t depth);
  // Fonts and text.
  uint16_t Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Evicts fonts until bytes are free or none is left to evict; never the
  // font being sent.
  void MakeRoom(uint64_t bytes, const GFontDownloadState* sending);
  uint32_t NextFontIndex();
  // The job's fonts leave: with the printer's memory given back (end) or
  // without a word (abort).
  void EndFonts(bool abort);
  void StartFonts(GDocumentStart* command);
  void ClearFontSelection();
  // The TrueType data of a font for Type 1 and Type 42 work, kept for the
  // font last asked for.
  GPSTrueType* TrueTypeOf(GFont* font);
  void WriteEexec(std::vector<uint8_t>& plain);
  uint32_t WriteType3Glyph(uint32_t index, uint16_t code, uint16_t glyph, GFont* font, const char* op,
                           uint32_t sub);
  uint32_t WriteType42Glyph(GFont* font, GPostScriptFontState* state, GPSTrueType& tt, uint32_t index,
                            uint32_t sub, uint32_t glyph, uint32_t depth);

  std::unique_ptr<GPSLibWriter> writer_;
  int16_t storedValue_ = 1;
  uint16_t pendingError_ = 0;
  uint16_t failCode_ = 0;  // the job's first output failure, kept to its end
  int32_t outputEnabled_ = 1;
  int16_t xResolution_ = 600;
  int16_t yResolution_ = 600;
  int32_t color_ = 0;
  int32_t rawMode_ = 0;
  int32_t prologPending_ = 0;
  uint32_t pageCount_ = 0;
  int32_t restoreByGsave_ = 0;
  int32_t forcedDownload_ = 0;
  int32_t coordinateSpace_ = kNoSpace;
  int32_t deviceSpaceFirst_ = 0;
  // The page's first placement clips to its printable area.
  bool printableClipPending_ = false;
  GCountedPtr currentMedia_;
  int16_t lastPaperSource_ = -1;
  RWCString lastMediaName_;
  int16_t currentX_ = 0;
  int16_t currentY_ = 0;
  // The arc direction the printer holds (the procedure set starts with 1):
  // chords and pies are drawn in direction 1.
  int32_t arcDirection_ = 1;
  GCountedPtr ditherMatrix_;
  // Flags of the raster and font work the document start reads.
  int32_t bitmapScaling_ = 0;
  int32_t noDither_ = 0;
  int32_t imageRunLength_ = 0;
  GGrayConversion gray_;
  // Fonts and text.
  GPostScriptFontList fontList_;
  GPostScriptCodeMap codeMap_;
  GPostScriptSubFonts subFonts_;
  std::set<uint32_t> faceIndexes_;  // indexes face downloads named
  // Text extraction: each font's glyphs with their characters, by glyph
  // (for text of glyph indices), and the codes whose characters the
  // printer was told.
  std::map<uint32_t, std::vector<std::pair<uint16_t, uint16_t>>> glyphCharacters_;
  // The advance each Type 3 glyph sent has, by font index << 16 | code.
  std::unordered_map<uint32_t, int16_t> type3Advances_;
  std::set<std::pair<uint32_t, uint32_t>> namedCodes_;
  uint32_t fontCounter_ = 0;
  int32_t fontsStarted_ = 0;  // a state was made in this document
  int16_t downloadChoice_ = kChooseType42;
  int16_t deviceFontFilter_ = 2;
  int32_t type1Written_ = 0;
  int32_t type3Written_ = 0;
  int32_t type42Written_ = 0;
  int32_t mappingCharSet_ = 0;
  uint32_t useStamp_ = 0;
  RWCString lastFontName_;
  float lastFontHeight_ = 0.0f;
  int16_t lastSymbolSet_ = 0;
  int16_t lastFontMode_ = 0;
  float lastSlant_ = 0.0f;
  float lastXScale_ = 1.0f;
  float lastYScale_ = 1.0f;
  float lastAngle_ = 0.0f;
  std::unique_ptr<GPSTrueType> trueType_;
  const void* trueTypeFont_ = nullptr;  // the record trueType_ was read from
};
