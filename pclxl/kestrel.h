// GKestrel: the PCL XL back end. It writes the job as a PCL XL session
// through one 8192-byte XLStream with the encoders of pclxl/xlenc.h; it is
// the stream's sink and hands full buffers to the job's output channel.
//
// This file holds the object, its stored form, command routing, the sink,
// the document and page structure and the state attributes that are not
// drawing attributes (kestrel.cpp). Drawing, text and font download go into
// files of their own.
#pragma once

#include <cstdint>
#include <functional>

#include "config/gpoint.h"
#include "config/grayconv.h"
#include "jobstream/pdlgen.h"
#include "pcl5/xlstream.h"
#include "pclxl/kfont.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GBitmap;
class GClip;
class GDeviceFontDescription;
class GDitherMatrix;
class GKestrelGlyphMetrics;
class GScaledFont;
class GTextEscapements;
class GTextString;
class GHuewiseEnhancedAttribute;
class GMedia;
class GPaletteTable;
class GRasterChain;
struct GRect;

// What the printer was last told of text: the font and the character
// attributes. A text run builds one and writes only what differs.
struct GKestrelTextState {
  RWCString name;
  float size = 0.0f;
  uint16_t symbolSet = 0;
  float bold = 0.0f;
  float shearX = 0.0f;
  float shearY = 0.0f;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  float angle = 0.0f;
  uint8_t subMode = 0;
  uint8_t writingMode = 0;
};

class GKestrel : public GPDLGenerator, public GStreamSink {
  RW_DECLARE_COLLECTABLE(GKestrel)

 public:
  static constexpr RWClassID kClassId = 767;
  static constexpr uint32_t kVersion = 1;

  // Configuration keys.
  static constexpr uint32_t kSourceMapKey = 85;
  static constexpr uint32_t kSizeMapKey = 192;
  static constexpr uint32_t kDitherListKey = 330;
  static constexpr uint32_t kProtocolMajorKey = 561;
  static constexpr uint32_t kProtocolMinorKey = 562;
  // Application flag that holds the job to protocol 2.0.
  static constexpr uint32_t kBaseProtocolFlag = 0x2000;
  // The channel's state is checked after every buffer up to this many
  // bytes, then once per this many.
  static constexpr uint32_t kStateCheckBytes = 100000;
  // The raster operation a page starts with: source or pattern.
  static constexpr uint8_t kDefaultRop = 252;
  // Handler code when the output stream could not be made.
  static constexpr uint16_t kNoStream = 8;

  GKestrel();
  GKestrel(const RWCString& name, GState* initialState, GConfiguration* configuration,
           uint32_t key);
  // The copy-from-context constructor: settings and job values, a new
  // stream, font list and code map.
  GKestrel(const GKestrel& other);
  GKestrel& operator=(const GKestrel& other);
  ~GKestrel() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  GCommand* ProcessCommand(GCommand* command) override;
  // Its own handling of lists.
  bool TakesListsChildByChild() const override { return false; }
  void Reset() override;
  void ConfigurationChanged(GPeripheral* changed) override;
  uint32_t GetAlteredFeatures() override { return 0; }

  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* command) override;
  uint16_t HandlePageStart(GPageStart* command) override;
  uint16_t HandlePageEnd(GPageEnd* command) override;
  uint16_t HandleJobAbort(GJobAbort* command) override;
  uint16_t HandlePassThrough(GPassThroughCommand* command) override;
  uint16_t HandleColorMap(GColorMap* attribute) override;
  uint16_t HandleHalftone(GHalftone* attribute) override;
  uint16_t HandleValueAttribute(GValueAttribute* attribute) override;
  uint16_t HandleStringAttribute(GStringAttribute* attribute) override;
  uint16_t HandleEnumAttribute(GEnumAttribute* attribute) override;
  uint16_t HandleRangeAttribute(GRangeAttribute* attribute) override;
  uint16_t HandleTransformAttribute(GTransformAttribute* attribute) override;

  // Paths, pens, brushes and clips (kvector.cpp).
  uint16_t HandleArc(GCommand* command) override;
  uint16_t HandleChord(GCommand* command) override;
  uint16_t HandleEllipse(GEllipseGraphic* graphic) override;
  uint16_t HandlePath(GPathGraphic* graphic) override;
  uint16_t HandlePie(GCommand* command) override;
  uint16_t HandlePolyBezier(GPolyBezierGraphic* graphic) override;
  uint16_t HandlePolyBezierTo(GPolyBezierToGraphic* graphic) override;
  uint16_t HandlePolyLine(GPolyLineGraphic* graphic) override;
  uint16_t HandlePolyLineTo(GPolyLineToGraphic* graphic) override;
  uint16_t HandlePolygon(GPolygonGraphic* graphic) override;
  uint16_t HandleRectangle(GRectangleGraphic* graphic) override;
  uint16_t HandleRoundRectangle(GCommand* command) override;
  uint16_t HandleBrush(GBrush* attribute) override;
  uint16_t HandleCap(GCap* attribute) override;
  uint16_t HandleClipToPage(GClipToPage* attribute) override;
  uint16_t HandleClipToPath(GClipToPath* attribute) override;
  uint16_t HandleClipToRectangle(GClipToRectangle* attribute) override;
  uint16_t HandleClipToSingleRectangle(GClipToSingleRectangle* attribute) override;
  uint16_t HandleDashedPen(GDashedPen* attribute) override;
  uint16_t HandleFillMode(GFillMode* attribute) override;
  uint16_t HandleJoint(GJoint* attribute) override;
  uint16_t HandleMiterJoint(GMiterJoint* attribute) override;
  uint16_t HandleNoBrush(GNoBrush* attribute) override;
  uint16_t HandleNoPen(GNoPen* attribute) override;
  uint16_t HandlePen(GPen* attribute) override;
  uint16_t HandleRasterOperation(GRasterOperation* attribute) override;
  uint16_t HandleBeginScan(GCommand* command) override;
  uint16_t HandleScanLine(GCommand* command) override;
  uint16_t HandleEndScan(GCommand* command) override;

  // Images and raster patterns (kraster.cpp).
  uint16_t HandleRaster(GRasterGraphic* graphic) override;
  // The raster handler's work, under the placement with its scale or
  // (unscaled) without it.
  uint16_t DrawRaster(GRasterGraphic* graphic, GState* bundle, bool unscaled);
  // An image (pattern false) or raster pattern (pattern true, with its id)
  // from the source rectangle of the bitmap to the destination on the
  // page, through the clip (none: the whole page).
  virtual void WriteRasterImage(GBitmap bitmap, const GClip* clip, const GRect& source,
                                const GRect& destination, bool pattern, int16_t patternId);
  // The holder's bitmap as raster pattern id: 1 when written, 0 when the
  // bitmap is null or empty.
  // Under the placement without its scale, its pixels take whole device
  // dots by the page's scale.
  virtual int32_t DrawBitmap(GRasterPaint* holder, int16_t patternId);
  // The paint defined as pattern 1 and chosen as pen or brush source (null
  // when it cannot be drawn); whether it was drawn.
  bool SelectPattern(GRasterPaint* paint, bool pen);
  // Whether a 24-bit image drawn over area may go as JPEG.
  bool IsPhotographic(const GRect& area, const GBitmap& bitmap) const;
  // SetColorSpace for an image of the depth: the colour mapping written,
  // 0 direct or 1 indexed by the palette's 2^depth entries.
  uint8_t SetColorImageSpace(const GPaletteTable* palette, int32_t bitsPerPixel);
  uint8_t SetGrayImageSpace(const GPaletteTable* palette, int32_t bitsPerPixel);
  // The compression an image goes with (pattern and photograph aside),
  // after the protocol's say.
  int16_t EffectiveRasterCompression();

  // Text, device fonts and font download (ktext.cpp, kdload.cpp).
  uint16_t HandleTextString(GTextStringGraphic* graphic) override;
  // RemoveFont for the font; the text state forgets a font it names.
  uint16_t RemoveFont(GFontDownloadState* state) override;
  uint32_t QueryFontSupport(const void* font) override;
  uint32_t FindDeviceFont(const void* metrics, int32_t use, int32_t selection, void** name,
                          int32_t italic, int32_t weight, void** description) override;
  uint8_t MapBinaryRop(uint16_t code) override;
  // The PCL symbol-set value written for an encoding; 0 for none.
  static uint16_t GetSymbolSet(int32_t encoding);
  // The encoding a downloaded font's codes go in: Unicode and glyph
  // indices as numbered codes (2).
  static int32_t GetDownloadEncoding(int32_t encoding);
  // The font's substitution flags: a printer font is not to be used, or
  // is what the font stands for.
  static bool ForbidsDeviceFont(const GFont& font);
  static bool ExpectsDeviceFont(const GFont& font);
  // The predicate of the device-font lists: the description serves the
  // metric record (data).
  static int32_t MatchDeviceFont(const GDeviceFontDescription* description, void* data);
  // The first description of the device-font lists that serves the
  // record; null for none.
  const GDeviceFontDescription* SearchDeviceFonts(const FontMetricRecord& record);
  // A resident font's state for the font, listed and attached to it; null
  // when the font may not have one or none serves.
  GKestrelFontStateRef* FindDeviceFontForText(GFont* font);
  // The scale of the current transform; factors of 0 count as 1.
  using GPeripheralComposite::GetPageScale;
  void GetPageScale(float& x, float& y);
  // A new downloaded font for the font (its header sent), listed and
  // attached to it; null for a font of no kind this back end sends.
  GKestrelFontStateRef* CreateDownloadFont(GFont* font, int32_t downloadEncoding, int32_t encoding);
  // The characters of text (codes: the codes they go under) the font
  // lacks at the printer.
  void DownloadTrueTypeChars(GFont* font, const GTextString& text, const GTextString& codes);
  void DownloadBitmapChars(GScaledFont& font, const GTextString& text, const GTextString& codes);
  // The font headers: false (nothing written) when the font's tables do
  // not allow one.
  bool WriteTrueTypeFontHeader(GFont* font, int32_t encoding);
  bool WriteBitmapFontHeader(GScaledFont& font);
  // Header bytes in ReadFontHeader blocks of at most 65535 bytes; with pad,
  // zeros up to a multiple of four follow.
  void WriteFontHeaderData(const uint8_t* bytes, uint32_t count, bool pad);
  // Glyph 0 as the default character, and what a character set needs at
  // once; the bytes sent.
  uint32_t DownloadInitialChars(GFont* font);
  // The glyph as character code, its components first sent once each;
  // the bytes sent.
  uint32_t DownloadTrueTypeGlyph(GFont* font, uint32_t glyph, uint16_t code);
  // Evicts fonts until bytes are free or none is left to evict.
  void MakeRoom(uint64_t bytes);
  uint32_t NextUseStamp() { return Word(1)++; }
  void SetDeviceFontAttributes(GFont* font, const GDeviceFontDescription& description, int32_t characterSet,
                               GKestrelTextState& out);
  void SetTrueTypeFontAttributes(GFont* font, int32_t encoding, GKestrelTextState& out);
  void SetBitmapFontAttributes(GScaledFont& font, int32_t encoding, GKestrelTextState& out);
  // Writes what differs from the text state and takes it over.
  void WriteTextAttributes(const GKestrelTextState& attributes);
  // SetCursor and Text with the run's spacing.
  void WriteText(GShortPoint position, const GTextString& text, const GTextEscapements* escapements);
  const GKestrelTextState& GetTextState() const { return text_; }
  GKestrelFontList* FontList();
  GKestrelCodeMap* CodeMap();

  uint16_t SetPenPattern(GRasterPaint* paint) override;
  uint16_t SetPenColor(GColorPaint* paint) override;
  uint16_t SetBrushPattern(GRasterPaint* paint) override;
  uint16_t SetBrushColor(GColorPaint* paint) override;
  // True for a text holding "!".
  bool HasForbiddenCharacter(const RWCString& text) override;

  // The stream header: flag 1 an empty comment, 0 the version comment.
  virtual void WriteStreamHeader(int32_t flag);
  // 561 / 562 of the configuration, unless the job's application flags
  // hold it to 2.0 or either is missing.
  virtual void GetProtocolVersion(int16_t& major, int16_t& minor);
  virtual bool IsProtocolAtLeast(int16_t major, int16_t minor);

  // GStreamSink.
  void FlushBuffer(XLStream* stream, uint32_t userValue, const uint8_t* buffer,
                   int32_t length) override;

  XLStream* GetStream() const { return stream_; }
  int16_t GetXResolution() const { return xResolution_; }
  int16_t GetYResolution() const { return yResolution_; }
  bool IsColor() const { return colorFlag_ != 0; }
  bool IsPatternScaling() const { return patternScaling_ != 0; }
  bool IsSmoothing() const { return smoothing_ != 0; }
  bool IsPrintableOrigin() const { return printableOrigin_ != 0; }
  int16_t GetRasterCompression() const { return rasterCompression_; }
  int16_t GetPhotoSetting() const { return photo_; }
  int16_t GetStoredSetting() const { return storedSetting_; }
  void SetStoredSetting(int16_t value) { storedSetting_ = value; }
  bool IsOutputEnabled() const { return outputEnabled_ != 0; }
  const GDitherMatrix* GetDitherMatrix() const;
  const GMedia* GetCurrentMedium() const { return medium_; }
  int16_t GetPageCopies() const { return pageCopies_; }
  // The pending code, cleared: every handler ends with it.
  uint16_t TakePendingCode();
  // The conversion of colours to grey levels when the job is not in colour.
  void SetGrayConversion(const GGrayConversion& conversion) { gray_ = conversion; }
  const GGrayConversion& GetGrayConversion() const { return gray_; }
  int16_t GetCurrentX() const { return currentX_; }
  int16_t GetCurrentY() const { return currentY_; }
  bool IsTransparent() const { return transparency_ != 0; }
  int32_t GetPenKind() const { return penKind_; }
  int32_t GetBrushKind() const { return brushKind_; }

  // PaintPath, bracketed by opaque transfer modes when the transparency
  // rule asks for them.
  void PaintPath();
  // Whether the brush is a mask pattern of colours over a transparent white
  // (a watermark's or a hatch's) that draw, which PaintMaskInPasses must
  // paint: text, or a path without a pen (path).
  bool PaintsMaskInPasses(bool path) const;
  // Calls draw twice to paint the mask brush without transparency: its
  // colours' pixels cleared to black (page AND mask), then its colours
  // added (page OR colours); then the brush, raster operation and
  // transparency are as before. Some interpreters take a transparent
  // pattern channel by channel and darken a coloured one with the page
  // below (red over teal prints black); these passes need no transparency.
  void PaintMaskInPasses(const std::function<void()>& draw);
  static bool IsSmallDelta(int32_t dx, int32_t dy) {
    return dx >= -127 && dx <= 127 && dy >= -127 && dy <= 127;
  }
  // A curve segment: its three deltas (x, y pairs of 16-bit values) from
  // the segment's start.
  static bool IsSmallSegment(const uint16_t* deltas) {
    for (int k = 0; k < 6; k += 2) {
      if (!IsSmallDelta(static_cast<int16_t>(deltas[k]), static_cast<int16_t>(deltas[k + 1]))) {
        return false;
      }
    }
    return true;
  }
  // ClipMode from a clip rule; -1 when the rule is unset.
  static int32_t GetClipMode(int32_t rule);
  static uint8_t GetClipRegion(int32_t region);

 protected:
  // Reset at page start and document end.
  virtual void ResetTextState();

 private:
  // The page placement last written (the printable origin until a
  // transform comes), with its scale or without it.
  void WritePlacement(bool scaled);
  // The placement last written had its scale (a raster band's clip is sent
  // under the placement without it).
  bool placementScaled_ = true;
  // The image being drawn has this many pixels a dot of its destination
  // (GRasterGraphic::Fineness): the printer scales it, not the chain.
  int32_t rasterFineness_ = 1;
  int16_t placedOffset_[2] = {0, 0};
  int16_t placedRotation_ = 0;
  float placedScale_[2] = {1.0f, 1.0f};
  // The end of a shape: painted unless inside a compound or a clip path.
  void FinishShape();
  void StartShape();
  // Deltas (x, y pairs) cut into runs of relative lines (step 1) or curves
  // (step 3).
  void WriteRelativeRuns(const uint16_t* deltas, uint32_t points, uint32_t step);
  void WriteRun(const uint16_t* deltas, uint32_t points, bool small, uint32_t step);
  void WriteLinesTo(const GShortPoint* points, uint32_t count, GShortPoint from, bool withFirst);
  void WriteBeziersTo(const GShortPoint* points, uint32_t segments);
  uint16_t BoxShape(GCommand* command, int32_t kind);
  uint16_t SetSolid(GColorPaint* paint, bool pen);
  uint16_t SetPattern(GRasterPaint* paint, bool pen);
  void WriteClipMode(int32_t rule);
  // The data blocks of an image or pattern, the chain read to its end.
  void WriteImageBlocks(GRasterChain& chain, int32_t height, bool pattern, uint8_t mode,
                        bool indexed, int32_t bitsPerPixel);
  bool WriteJpegImage(GRasterChain& chain, int32_t width, int32_t height);
  void WritePenWidth(int32_t width);

  void MakeStream();
  void MakeAuxiliaries();
  void CopyJobValues(const GKestrel& other);
  // A font's TrueType glyph and the composites' components below it.
  uint32_t SendTrueTypeGlyph(GFont* font, GKestrelFontState& state, const GKestrelGlyphMetrics& metrics,
                             uint32_t glyph, uint16_t code, uint32_t depth);
  // A bitmap character: 0 when the font has no image for it.
  uint32_t SendBitmapChar(GScaledFont& font, uint16_t source, uint16_t code, bool& begun,
                          const RWCString& name);
  // A write to the channel; a failure disables output and becomes the
  // pending code.
  void WriteToChannel(const uint8_t* bytes, uint32_t length);
  void Flush();
  void ReadDocumentSettings(GState* document);
  void SelectDitherMatrix(GState* document);
  void WriteDocumentStrings(GState* document);
  void WritePageSetup(GState* page);
  void WritePrintableOrigin(GState* page);
  // Narrows the clip to the page's printable area: an enlarged or moved
  // page stops there, as on a printer that cannot print past it. The
  // page's placement is written again after it unless atPageStart (the
  // printable origin is then the page's).
  void ClipToPrintable(bool atPageStart);
  void WriteColorTreatment(const GHuewiseEnhancedAttribute& attribute);
  void DownloadDitherMatrix();
  // The document, in both the end and the abort.
  void CloseSession();

  XLStream* stream_ = nullptr;
  int32_t transparency_ = 0;
  int32_t penKind_ = 0;
  int32_t brushKind_ = 0;
  // The brush's pattern paint while the brush is one (a copy of its own).
  GCountedPtr brushPattern_;
  // The raster operation last written: the printer's at a page start.
  uint8_t rop_ = kDefaultRop;
  int16_t storedSetting_ = 1;
  const GMedia* medium_ = nullptr;  // the page's, held by the page state
  // The page's printable area in dots from the paper's corner (none
  // without a medium).
  bool printable_ = false;
  GShortPoint printableCorner_{};
  GShortPoint printableExtent_{};
  uint16_t pending_ = 0;
  int32_t outputEnabled_ = 1;
  int16_t xResolution_ = 0;
  int16_t yResolution_ = 0;
  int32_t colorFlag_ = 0;
  int32_t patternScaling_ = 1;
  int32_t smoothing_ = 0;
  int16_t rasterCompression_ = 1;
  int16_t photo_ = 0;
  GCountedPtr ditherMatrix_;
  int32_t printableOrigin_ = 0;
  int16_t currentX_ = 0;
  int16_t currentY_ = 0;
  int16_t pageCopies_ = 1;
  int16_t lastMediaSource_ = -1;
  uint32_t pagesStarted_ = 0;  // of the document
  RWCString lastMediaType_;
  uint32_t checkpoint_ = 0;
  GGrayConversion gray_;
  // The first channel failure of the document, kept until its end so that
  // a job cut short is never reported as printed.
  uint16_t jobFailure_ = 0;
  GKestrelTextState text_;
};
