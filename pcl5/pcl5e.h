// GPcl5e: the PCL 5 colour back end. It turns the job's commands into PCL 5
// colour with GL/2 vectors, written through its own 8192-byte output stream
// (it is the stream's sink) by the command-template interpreter.
//
// The class is split over several sources by subject:
//   pcl5e.cpp     object, stored form, command routing, output stream sink,
//                 PCL / GL/2 context switch, cursor
//   pcl5page.cpp  document, page, abort, manual duplex, pass-through,
//                 transform, paper and custom sizes
//   pcl5sfnt.cpp  soft fonts: TrueType and bitmap font headers and
//                 characters, deletion, printer-memory accounting, the
//                 text state the framing resets
// Colour, GL/2 vector, raster and text handlers go into their own files.
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "jobstream/pdlgen.h"
#include "pcl5/pcl5font.h"
#include "pcl5/pcltmpl.h"
#include "pcl5/xlstream.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GByteBuffer;
class GClip;
class GFont;
class GScaledFont;
class GTextString;
class GTextStringGraphic;
struct FontMetricRecord;
class GDeviceFontDescription;
class GTextEscapements;
class GDitherMatrix;
class GPaletteTable;
struct GPcl5eRasterRequest;
struct GPcl5eRasterBlock;
struct GRasterBandPart;
struct GRasterClip;
class GRasterBitmap;
class GGrayConversion;
class GMedia;
struct GRect;
struct GShortPoint;

class GPcl5e : public GPDLGenerator, public GStreamSink {
  RW_DECLARE_COLLECTABLE(GPcl5e)

 public:
  static constexpr RWClassID kClassId = 788;
  static constexpr uint32_t kVersion = 1;

  // Configuration: the capability group and its device-settings set.
  static constexpr uint32_t kCapabilityGroupKey = 112;
  static constexpr uint32_t kDeviceSettingsKey = 136;
  static constexpr uint32_t kDeviceSettingCount = 12;
  static constexpr uint32_t kSourceMapKey = 85;
  static constexpr uint32_t kMediaPoolKey = 189;
  static constexpr uint32_t kFormMapKey = 192;
  static constexpr uint32_t kMediaTypeListKey = 196;
  static constexpr uint32_t kDitherListKey = 330;

  // Contexts and the pending bits of the two sides.
  static constexpr int32_t kContextPCL = 0;
  static constexpr int32_t kContextGL2 = 1;
  static constexpr uint32_t kPendSourceTransparency = 1;
  static constexpr uint32_t kPendPatternTransparency = 2;
  static constexpr uint32_t kPendRasterOperation = 4;
  static constexpr uint32_t kPendClipWindow = 8;

  // Handler code when the output stream could not be made.
  static constexpr uint16_t kNoStream = 8;

  GPcl5e();
  GPcl5e(const RWCString& name, GState* initialState, GConfiguration* configuration,
         uint32_t key);
  // The copy-from-context constructor: settings and job values, with a new
  // stream of its own.
  GPcl5e(const GPcl5e& other);
  // Settings and job values; a new empty stream; an output channel this
  // back end had opened itself is dropped.
  GPcl5e& operator=(const GPcl5e& other);
  ~GPcl5e() override;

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
  uint16_t HandlePageStart(GPageStart* command) override;
  uint16_t HandlePageEnd(GPageEnd* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  uint16_t HandleJobAbort(GJobAbort* command) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* command) override;
  uint16_t HandlePassThrough(GPassThroughCommand* command) override;
  uint16_t HandleTransformAttribute(GTransformAttribute* attribute) override;

  // GPDLGenerator's operations that the colour and text work implement.
  uint16_t RemoveFont(GFontDownloadState* state) override;
  uint16_t SetPenPattern(GRasterPaint* paint) override;
  uint16_t SetPenColor(GColorPaint* paint) override;
  uint16_t SetBrushPattern(GRasterPaint* paint) override;
  uint16_t SetBrushColor(GColorPaint* paint) override;
  // True for a string holding ESC.
  bool HasForbiddenCharacter(const RWCString& text) override;

  // GStreamSink: writes a buffer to the channel while writes are enabled;
  // the first failure disables writes and is kept as the output error.
  void FlushBuffer(XLStream* stream, uint32_t userValue, const uint8_t* buffer,
                   int32_t length) override;
  // The kept output error, cleared.
  uint16_t TakeOutputError();

  // Reads device settings 0 to 11 from capability set 136 of the
  // configuration's group 112; without them the defaults stand.
  void LoadDeviceSettings();
  bool DeviceSetting(uint32_t bit) const { return bit < 32 && (deviceSettings_ >> bit & 1u) != 0; }

  // The context switch every drawing operation goes through.
  void EnterPCL(uint32_t mask, bool restart);
  void EnterGL2(uint32_t mask);
  // Cursor positioning through the cursor cache.
  void SetCursor(int16_t x, int16_t y, bool forceX, bool forceY);
  // The same commands as decimal text into buffer at position (advanced);
  // the buffer has room for 24 bytes more. Text writes one a character:
  // kept inline, numbers by to_chars.
  void FormatCursor(uint8_t* buffer, int32_t& position, int16_t x, int16_t y, bool forceX, bool forceY) {
    const uint32_t which = MoveCursor(x, y, forceX, forceY);
    if (which == 0 || !buffer) return;
    char* const start = reinterpret_cast<char*>(buffer + position);
    char* const end = start + 24;
    char* at = start;
    *at++ = '\x1b';
    *at++ = '*';
    *at++ = 'p';
    if (which & 1) {
      at = std::to_chars(at, end, x).ptr;
      *at++ = which == 3 ? 'x' : 'X';
    }
    if (which & 2) {
      at = std::to_chars(at, end, y).ptr;
      *at++ = 'Y';
    }
    position += static_cast<int32_t>(at - start);
  }

  // Runs a template with registers A, B, ... set from values; answers the
  // bytes produced (nothing without a stream).
  int32_t Run(const char* templ, std::initializer_list<int32_t> registers = {});
  // Raw bytes into the stream.
  void Write(const uint8_t* bytes, int32_t length);
  void Flush();

  XLStream* GetStream() const { return stream_; }
  GPclTemplateInterpreter& Interpreter() { return interpreter_; }
  int32_t GetContext() const { return context_; }
  bool IsGL2Initialized() const { return gl2Initialized_ != 0; }
  int16_t GetXResolution() const { return xResolution_; }
  int16_t GetYResolution() const { return yResolution_; }
  // A resolution a division can take: the job's, or 600 before the first
  // document start.
  int32_t DivisorXResolution() const { return xResolution_ > 0 ? xResolution_ : 600; }
  int32_t DivisorYResolution() const { return yResolution_ > 0 ? yResolution_ : 600; }
  int16_t GetPageCounter() const { return pageCounter_; }
  int16_t GetDuplexMode() const { return duplexMode_; }
  int32_t GetOrientationCode() const { return orientationCode_; }
  bool WritesEnabled() const { return writesEnabled_ != 0; }
  // The medium of the page in portrait form (the turned copy when the page
  // came in another orientation), or null outside a page with a medium.
  const GMedia* PageMedium() const;
  // The medium as the page is oriented: the engine draws on its printable
  // area, so drawings are placed and clipped by it. Null as PageMedium.
  const GMedia* DrawingMedium() const;
  // Where the printer's PCL cursor x 0 lies on the sheet as the page is
  // oriented, in dots: the logical page's offset, which the printer sets
  // by paper size and orientation (or the printable origin, where the page
  // block defines the logical page). The picture frame, text and images
  // are placed from it so that the engine's printable origin is theirs.
  int32_t LogicalPageLeft() const;
  // The PCL cursor x of the printable area's left edge.
  int32_t PrintableLeft() const;
  const GDitherMatrix* GetDitherMatrix() const;
  int32_t DitherCellSize() const;
  // The GL/2 anchor that puts fill patterns on the halftone cell.
  int32_t HalftoneAnchor() const;
  bool IsPageBlock() const { return pageBlock_ != 0; }
  bool IsPatternScaling() const { return patternScaling_ != 0; }

  // Colour and palette state (pcl5color.cpp, pcl5color.h)
  struct ColorState;
  // Pen and brush colour kinds.
  static constexpr int32_t kColorSolid = 0;
  static constexpr int32_t kColorMaskPattern = 1;    // pattern with transparency
  static constexpr int32_t kColorOpaquePattern = 2;
  static constexpr int32_t kColorNone = 3;
  // What a colour paints.
  static constexpr int32_t kUsePen = 1;
  static constexpr int32_t kUseBrush = 2;
  static constexpr int32_t kPaletteUnknown = 10;
  static constexpr int32_t kPenUnknown = 255;

  // The page's colour mode and palettes; run at page start when the medium
  // is new or has no device name.
  void SetupPageColour();
  // Palette, GL/2 pen and fill type, each written only when it changes.
  void SelectPalette(int32_t id);
  void SelectPen(int32_t pen);
  void SelectFillType(int32_t type);
  // Anchors GL/2 fill patterns: a brush's hatch or tile at the brush
  // origin, as the other languages tile it; a dither pattern on the
  // halftone cell of the raster output. Written only when it changes.
  void AnchorFillPatterns(bool atBrushOrigin);
  // Makes the printer paint with the pen (use 1) or brush (use 2) colour
  // of the kind given, in the current context; restore puts the palette
  // back after a colour was written (the raster writer's form).
  virtual void SetPaletteColor(int32_t colorKind, int32_t use, bool restore);
  // Printer transparency for the next drawing; the back end's flags stay
  // and come back at the next context switch.
  virtual void SetPatternTransparency(int32_t value);
  void SetSourceTransparency(int32_t value);
  // The user pattern id of a bitmap pattern, downloaded now; 0 when the
  // paint gave nothing to download.
  int32_t PatternForBitmap(GRasterPaint* paint);
  // The user pattern id of a colour's dither pattern (monochrome output).
  int32_t PatternForColour(int32_t red, int32_t green, int32_t blue);
  // A colour tile brush fills an area in several passes (pcl5tile.cpp):
  // the number of passes the current brush takes, 0 for one ordinary fill;
  // the paint of each pass, set before its fill; and the state after them.
  int32_t TileLayerPasses();
  void SelectTileLayer(int32_t pass);
  void EndTileLayers();
  // Device dots a dot of a pattern takes for b at the normal size: a page
  // laid out smaller or larger takes its patterns along.
  int32_t ScaledPatternDots(int32_t b);
  // The grey the job converts colours with (fixed until one is given).
  void SetGrayConversion(const GGrayConversion& conversion);
  const GGrayConversion& GetGrayConversion() const;

  uint16_t HandleRasterOperation(GRasterOperation* attribute) override;
  uint16_t HandleColorMap(GColorMap* attribute) override;
  uint16_t HandleHalftone(GHalftone* attribute) override;

  int32_t GetColorMode() const { return colorMode_; }
  // Virtual, so that the GL/2 drawing can be tested apart from colour.
  virtual int32_t GetPenColorKind() const;
  virtual int32_t GetBrushColorKind() const;
  int32_t GetPaletteInUse() const;
  int32_t GetSelectedPen() const { return selectedPen_; }
  int32_t GetFillType() const;
  bool IsForceBlack() const;
  int32_t GetRasterOperation() const { return rasterOperation_; }
  int32_t GetPatternTransparency() const { return patternTransparent_; }
  int32_t GetSourceTransparency() const { return sourceTransparent_; }
  int16_t GetUserPatternId() const { return userPatternId_; }
  const ColorState& GetColorState() const { return *color_; }

 protected:
  // Back to the state of a reset back end.
  void ResetColorState();
  // Writes the pen width again after a pen colour ("PC1"); the GL/2 line
  // writer owns the width.
  virtual void WritePenWidthAgain();
  // A pattern paint's mask flag, and the download of its bitmap as user
  // pattern id (false when nothing was written); the raster writer
  // provides them.
  virtual bool IsMaskPattern(GRasterPaint* paint);
  virtual bool DrawPatternBitmap(GRasterPaint* paint, int32_t id);
  // Splits the brush's colour tile into layers when its colour pattern
  // would print coarser than the device's dots.
  void SplitBrushTile(GRasterPaint* paint);
  // A solid colour for use in the context, written when it changed.
  void WriteSolidColor(uint8_t r, uint8_t g, uint8_t b, int32_t context, int32_t use, bool restore);

 private:
  struct ColorStateDeleter {
    void operator()(ColorState* state) const;
  };
  static ColorState* NewColorState();
  std::unique_ptr<ColorState, ColorStateDeleter> color_{NewColorState()};
  // End of colour and palette state

  // Raster output state (pcl5raster.cpp, pcl5raster.h)
 public:
  // Rows are gathered into transfer blocks of up to kRasterBlockLimit bytes
  // in a staging buffer of kRasterStagingBytes.
  static constexpr int32_t kRasterStagingBytes = 32528;
  static constexpr int32_t kRasterBlockLimit = 32512;
  // Widest row (bytes) the adaptive method is used for.
  static constexpr int32_t kAdaptiveRowLimit = 10836;
  // Compression states.
  static constexpr int32_t kRasterUnencoded = 0;
  static constexpr int32_t kRasterPackBits = 1;
  static constexpr int32_t kRasterDeltaRow = 3;
  static constexpr int32_t kRasterAdaptive = 5;

  uint16_t HandleRaster(GRasterGraphic* graphic) override;
  // One pass of HandleRaster, through one clip.
  uint16_t DrawRaster(GRasterGraphic* graphic, const GClip* clip);
  uint16_t WriteRasterImage(const GPcl5eRasterRequest& request);
  // A band block has a strip still to come.
  bool HasOpenRasterBlock() const { return openBlock_ != nullptr; }
  // Downloads a pattern paint's bitmap as user pattern id: 1 when written,
  // 0 for an empty pattern; palette is the palette left in use.
  int32_t DrawBitmap(GRasterPaint* paint, int32_t id, int32_t& palette);
  // Palette of an image's rows (colour and grey modes only).
  void SetRasterPalette(const GPaletteTable* palette, int32_t bitsPerPixel, bool pattern);
  // Selects palette id and programs its 2^bits entries (a grey ramp for
  // 8 bits without a table) unless they are the ones programmed into it
  // last.
  void ProgramPalette(int32_t id, const GPaletteTable* palette, int32_t bitsPerPixel);
  // The job draws in one of the raster graphics modes: wide-row methods
  // for every image.
  void SetRasterGraphicsMode(bool on) { rasterGraphicsMode_ = on ? 1 : 0; }
  // The current transform's scale and offset.
  void GetTransform(float& sx, float& sy, int32_t& tx, int32_t& ty);
  int32_t GetRasterPresentation() const { return rasterPresentation_; }

 private:
  void ResetRasterState();
  // Entries programmed into the raster palettes 4 to 9 (as written); the
  // printer keeps each palette's entries until the palettes are defined
  // again.
  static constexpr int32_t kFirstRasterPalette = 4;
  static constexpr int32_t kRasterPalettes = 6;
  void ForgetRasterPalette();
  struct RasterBlockDeleter {
    void operator()(GPcl5eRasterBlock* block) const;
  };
  using RasterBlockPtr = std::unique_ptr<GPcl5eRasterBlock, RasterBlockDeleter>;
  // The image's header and chain; false (with block null) when nothing is
  // written. rows, when given, stands for the request's bitmap.
  bool StartRasterImage(const GPcl5eRasterRequest& request, std::unique_ptr<GRasterBitmap> rows,
                        RasterBlockPtr& block);
  // Writes output rows until rows of them are done (or the image fails).
  void WriteRasterRows(GPcl5eRasterBlock& block, int64_t rows);
  // Writes the transfer block gathered so far (none: nothing).
  void FlushRasterTransfer(GPcl5eRasterBlock& block);
  // The last transfer block and the end of the image.
  void EndRasterImage(GPcl5eRasterBlock& block);
  // The request of one pass of DrawRaster; false when nothing shows.
  bool PrepareRaster(GRasterGraphic* graphic, const GClip* clip, GRasterClip& rasterClip,
                     GPcl5eRasterRequest& request);
  // One strip of a band block (see GRasterBandPart).
  uint16_t DrawBandPart(GRasterGraphic* graphic, const GRasterBandPart& part);
  // Ends a band block whose strips stopped coming: the image is closed
  // and the failure is kept for the next answer.
  void AbandonRasterBlock();
  RasterBlockPtr openBlock_;
  int16_t rasterPresentation_ = -1;
  int32_t rasterGraphicsMode_ = 0;
  int32_t rasterPaletteCount_[kRasterPalettes] = {};  // 0: none programmed
  uint8_t rasterPalette_[kRasterPalettes][256 * 3] = {};
  // End of raster output state

 protected:
  // Colour and GL/2 line state that the framing stores, resets or writes
  // at a context switch; the colour and GL/2 handlers own the rest.
  int32_t colorMode_ = 2;       // stored; 2 after reset
  int32_t colorServices_ = 2;   // stored; 2 after reset
  int16_t userPatternId_ = 0;   // stored
  int32_t rasterOperation_ = 240;
  int32_t sourceTransparent_ = 1;   // 1 transparent
  int32_t patternTransparent_ = 1;  // 1 transparent
  int32_t selectedPen_ = 1;
  int32_t penWidthKnown_ = 0;
  // Settings waiting for the PCL and the GL/2 side (kPend... bits).
  uint32_t pendingPCL_ = 0;
  uint32_t pendingGL2_ = 0;

  // The medium turned to orientation (0 or 90) for the page: the media
  // pool's entry for it, else the same paper with its axes exchanged. The
  // caller owns it.
  virtual GMedia* TurnMedium(const GMedia& medium, int32_t orientation);

  // Steps of the colour, GL/2 line and text subjects that the framing runs.
  virtual void ResetTextState();
  virtual void ResetLineAndFillState();
  virtual void ResetColorCaches();
  virtual void ResetGL2Path();
  // The page's colour set-up; every page start runs it once.
  virtual void RunPageColorSetup();
  virtual void SelectGL2Palette();
  virtual void MakeSourceTransparent();
  virtual void RemoveDownloadedFonts();
  // Appends the clip-window instruction for GL/2 pending bit 8 to the
  // collected template.
  virtual void AppendClipWindow(RWCString& collected);

 private:
  void MakeStream();
  void ResetFields();
  void CopyJobValues(const GPcl5e& other);
  uint16_t WriteToChannel(const uint8_t* bytes, uint32_t length);
  // Updates the cursor cache; answers which coordinates must be written
  // (1 x, 2 y, 3 both).
  uint32_t MoveCursor(int16_t x, int16_t y, bool forceX, bool forceY) {
    if (forceX) cursorXUnknown_ = 1;
    if (forceY) cursorYUnknown_ = 1;
    const uint32_t moves = (cursorXUnknown_ || x != cursorX_ ? 1u : 0u) | (cursorYUnknown_ || y != cursorY_ ? 2u : 0u);
    cursorX_ = x;
    cursorY_ = y;
    cursorXUnknown_ = 0;
    cursorYUnknown_ = 0;
    return moves;
  }
  // The strings of document-state attribute 986, straight to the channel.
  void WriteDocumentStrings(GState* documentState);
  void SelectDitherMatrix(GState* documentState);
  // Page start, the paper: medium, media type, paper size and
  // margins; answers whether the paper is a custom size.
  bool WritePaper(GState* pageState);
  // Page start, the frame: top margin, pattern anchor, page block,
  // picture frame and registration.
  void WriteFrame(bool customSize);

  // Output stream and its sink.
  XLStream* stream_ = nullptr;
  int16_t outputError_ = 0;
  int32_t writesEnabled_ = 1;
  GPclTemplateInterpreter interpreter_;

  // Context.
  int32_t context_ = kContextPCL;
  int32_t gl2Initialized_ = 0;
  int32_t fillsAtBrushOrigin_ = 0;  // the GL/2 anchor last written is the brush origin
  int32_t pictureScalingSet_ = 0;
  int32_t lastRotation_ = -1;  // none written on this page

  // Device settings 0 to 11, one bit each.
  uint32_t deviceSettings_ = 0;

  // Job values.
  int16_t xResolution_ = 0;
  int16_t yResolution_ = 0;
  int32_t patternScaling_ = 0;
  int16_t duplexMode_ = 0;
  GCountedPtr ditherMatrix_;
  int32_t pageBlock_ = 0;

  // Page values.
  int16_t pageCounter_ = 0;
  GCountedPtr medium_;         // the page's medium
  GCountedPtr turnedMedium_;   // its portrait copy, when turned
  int16_t pclPaperSize_ = 0;   // the page-size code sent, 0 for none or custom
  int16_t lastPaperId_ = -1;
  int16_t lastPaperSource_ = -1;
  RWCString lastMediumName_;
  int32_t orientationCode_ = 0;

  // Cursor cache.
  int16_t cursorX_ = 0;
  int16_t cursorY_ = 0;
  int32_t cursorXUnknown_ = 1;
  int32_t cursorYUnknown_ = 1;

  // Text's scratch: a string's codes and positions, kept from string to
  // string.
  std::vector<uint16_t> textCodes_;
  std::vector<GShortPoint> textAt_;

  // Transform scale.
  float xScale_ = 1.0f;
  float yScale_ = 1.0f;

  // A channel write failed in this job: the job does not end as printed.
  int32_t writeFailed_ = 0;

  // Soft fonts (pcl5sfnt.cpp, pcl5font.h)
  // ------------------------------------------------------------------
 public:
  // One download command carries at most this many bytes.
  static constexpr uint32_t kDownloadLimit = 32767;
  // A character block past the limit goes in pieces of this many image
  // bytes.
  static constexpr uint32_t kContinuationBytes = 16384;
  static constexpr uint32_t kContinuationLimit = 16400;
  // The font's remembered selection after its soft font was deleted.
  static constexpr const char* kNoFont = "No Font";

  // Makes the soft font of a font not yet downloaded: a TrueType soft font
  // when the font has TrueType data (a bitmap one when its header cannot
  // be carried whole), else a bitmap soft font, else none (null). The
  // state is attached to the font, which owns the reference answered, and
  // listed with the downloaded fonts.
  GPcl5eFontStateRef* DownloadFont(GFont* font, int32_t characterSet);
  // The character set a soft font is made for: 1 and 16 to 23 become 2.
  static int32_t DownloadCharacterSet(int32_t encoding);
  // Build, charge and send a font header; false when nothing was sent.
  bool DownloadBitmapHeader(GScaledFont& font);
  bool DownloadTrueTypeHeader(GFont* font);
  // The first 68 (format 20) or 72 bytes of a bitmap header.
  void FillBitmapHeader(GScaledFont& font, uint8_t* header, bool format20);
  // The first 72 bytes of a TrueType header; pclt may be null. Reads only
  // within the tables.
  void FillTrueTypeHeader(GFont* font, uint8_t* header, const GByteBuffer* pclt, const GByteBuffer* head);
  // The whole TrueType header (72 bytes, segments, reserved byte and
  // checksum); false, with out empty, when a table it needs is missing or
  // the header cannot be carried whole by one command.
  bool BuildTrueTypeHeader(GFont* font, std::vector<uint8_t>& out);
  // The characters of a string the soft font lacks; source gives the
  // characters to draw, codes the codes they are stored under.
  void DownloadBitmapGlyphs(GScaledFont& font, const GTextString& source, const GTextString& codes);
  void DownloadTrueTypeGlyphs(GFont* font, const GTextString& source, const GTextString& codes);
  // One TrueType character and the components it needs; the bytes of the
  // character blocks sent.
  uint32_t DownloadTrueTypeGlyph(GFont* font, GPcl5eFontStateRef* state, uint32_t glyph, uint16_t code);
  // The characters sent right after a TrueType header.
  void DownloadInitialGlyphs(GFont* font);
  void DeleteSoftFont(int32_t id);
  static uint8_t HeaderChecksum(const uint8_t* bytes, uint32_t count);
  // The 32-bit sum of count bytes taken as big-endian words (a short last
  // word padded with zeros); the value in host order.
  static uint32_t TableChecksum(const uint8_t* words, uint32_t count);
  void WriteBytes(const uint8_t* bytes, uint32_t count);

  // The current transform's scale for bitmap glyphs (a zero scale is 1).
  void TextScale(float& sx, float& sy);
  // The string's font at the page's scale, glyphs too small for the job's
  // resolution at a finer one (GScaledFont::Fineness).
  GScaledFont PageFont(GFont* font);
  GPcl5eFontList& GetFontList() { return fontList_; }
  GPcl5eCodeMap& GetCodeMap() { return codeMap_; }
  bool IsUniversalFormat() const { return DeviceSetting(0); }
  // The next use stamp (every string that uses a downloaded font stores
  // one in the font's state).
  uint32_t NextUseStamp() { return ++useCounter_; }
  // The text selection remembered (the PCL 5 text path keeps it).
  const RWCString& GetSelectionString() const { return selection_; }
  int32_t GetSelectedFontId() const { return selectedFontId_; }
  int32_t GetPrimaryFontId() const { return primaryFontId_; }
  void RememberSelection(const RWCString& selection, int32_t fontId) {
    selection_ = selection;
    selectedFontId_ = fontId;
    primaryFontId_ = fontId;
  }

 private:
  void ResetSoftFonts();
  // The string's codes the state has not sent, and the check of its room
  // for them: a state that cannot take count more codes is unloaded (the
  // font goes again) and the whole string's count answered.
  static uint32_t UnsentCodes(const GFontDownloadStateRef& state, const GTextString& codes, uint32_t length);
  static uint32_t CheckCapacity(GFontDownloadStateRef& state, uint32_t count, uint32_t length);

  // Evicts fonts, least recently used first, until bytes are free or
  // nothing is left to evict.
  void MakeRoom(uint64_t bytes);
  // "*c#D": the ID the next font header or character belongs to.
  void AssignFontId(int32_t id);
  // Header, then the initial characters.
  bool SendTrueTypeFont(GFont* font);
  void SendBitmapCharacter(uint16_t code, const GGlyphRect& box, const uint8_t* image, uint32_t rowBytes,
                           uint32_t rows);
  // Renders glyph and sends it as character code; the bytes of the
  // character blocks, 0 when the glyph has no usable image.
  uint32_t SendGlyphImage(GScaledFont& font, uint16_t glyph, uint16_t code);
  // The glyph whose image stands for character i of a text: glyph indices
  // stand for themselves; a font with TrueType data maps characters
  // through its cmap (its images are by glyph).
  static uint16_t ImageGlyph(GFont* font, const GTextString& text, uint32_t i);
  uint32_t SendTrueTypeGlyph(GFont* font, GPcl5eFontStateRef* state, uint32_t glyph, uint16_t code,
                             uint32_t depth);

  GPcl5eFontList fontList_;
  GPcl5eCodeMap codeMap_;
  int32_t nameCounter_ = 0;
  uint32_t useCounter_ = 0;
  RWCString selection_;
  int32_t selectedFontId_ = 0;
  int32_t primaryFontId_ = -1;
  // ------------------------------------------------------------------

  // Text (pcl5text.cpp)
  // ------------------------------------------------------------------
 public:
  // Characters printed through PCL collect in a buffer of this many bytes;
  // whole strings go in chunks that end once they hold this many or more.
  static constexpr int32_t kTextBuffer = 96;
  static constexpr int32_t kTextChunk = 126;
  // Download kinds of a font's state.
  static constexpr int32_t kResidentFont = 1;
  static constexpr int32_t kBitmapFont = 2;
  static constexpr int32_t kTrueTypeFont = 3;

  uint16_t HandleTextString(GTextStringGraphic* graphic) override;
  // font: a GFont. 128 not supported; else 4, with 16 for TrueType data and
  // 28 for bitmap glyphs, 72 or 8 when a resident font prints it.
  uint32_t QueryFontSupport(const void* font) override;
  // metrics: a FontMetricRecord. On a match *result is the printer font's
  // name (a borrowed C string) and *description the borrowed description.
  uint32_t FindDeviceFont(const void* metrics, int32_t orientationClass, int32_t nameKind, void** result,
                          int32_t italic, int32_t weight, void** description) override;
  // The PCL symbol set value of a character set (number x 32 + letter -
  // 64); 0 for a set without one.
  static int32_t SymbolSetFor(int32_t characterSet);
  // Selections, each sending only what changes the printer's state.
  void SelectTrueTypeFont(GFont* font, int32_t characterSet);
  void SelectBitmapSoftFont(GScaledFont& font, int32_t characterSet);
  // A printer-resident font by its description: its selection string with
  // the height, width and pitch put in (method 2: by name).
  void SelectDeviceFont(GFont* font, const GDeviceFontDescription& description, int32_t characterSet);
  // Whether a printer-resident font can print a font of the record (a
  // FontMetricRecord): same face, weight, italic flag and character set,
  // and a scalable font or the same unscaled height.
  static int32_t MatchDeviceFont(const GDeviceFontDescription* description, void* record);
  // A kind-1 state for the first resident font that matches, attached to
  // the font and listed; null for none (or a font drawn by the spooler).
  GPcl5eFontStateRef* FindDeviceFontState(GFont* font);
  void SetTextPath(int32_t value);
  // Makes id the primary font ("(#X") unless it is already.
  void SelectFontId(int32_t id);
  void SetLabelDirection(float degrees);
  // Writes the characters of printed (source gives their count) from
  // start on; escapements may be null. kind: the font's download kind.
  void WriteText(const GTextString& printed, GShortPoint start, const GTextEscapements* escapements,
                 bool sameEncoding, GFont* font, int32_t kind);
  // Writes count codes (bytes already in buffer first) in chunks.
  void WriteTextCodes(const uint16_t* codes, uint32_t count, bool transparent, uint8_t* buffer,
                      int32_t held, int32_t chunk);
  // A fixed-pitch, unrotated string whose first character is inside, with
  // a code below 32 (or a two-byte code whose second byte is).
  static bool NeedsTransparentData(const uint16_t* codes, uint32_t count, bool fixedPitch,
                                   bool firstInside, float degrees);
  static bool HasEscapements(const int16_t* values, uint32_t count);
  // A picture scaling factor as the page takes it: zero, tiny (below 1e-4
  // in size) and non-finite factors read as 1.
  static float PictureScale(float scale);
  // A text position in device units, clamped to 16 bits.
  static GShortPoint MapTextPosition(int32_t x, int32_t y, float sx, float sy, int32_t originX,
                                     int32_t originY, int32_t leftOffset);
  // The rectangle text may occupy: the printable area (left, top, right,
  // bottom in device units) within the bounds of the bundle's clip; no edge
  // is negative.
  GRect TextClipRectangle();
  // The GL/2 label writer, for text the printer's fonts cannot draw (codes
  // past 255, simulated bold or italic): the glyphs as characters of bitmap
  // soft fonts of 256 codes each (one for each 256-code block of the
  // download codes), printed as PCL text where the clip leaves them whole
  // and as GL/2 labels where it cuts them. The output error.
  uint16_t WriteLabelText(GTextStringGraphic* graphic);
  // The 68-byte header of a label font's block, as soft font fontId.
  void DownloadBitmapFontHeader(GScaledFont& font, int32_t fontId);
  // The glyph (a code of the text) as character code of soft font fontId;
  // a glyph without an image is marked sent with nothing charged.
  void DownloadBitmapGlyph(GScaledFont& font, uint16_t glyph, uint16_t code, int32_t fontId);
  // Makes a label font's block the primary font.
  void SelectBitmapFont(GScaledFont& font, int32_t fontId);
  // A printer-resident font as the GL/2 label font, always sent.
  void DefineLabelDeviceFont(GFont* font, const GDeviceFontDescription& description, int32_t characterSet);
  // Codes a label font can hold before it starts again.
  static constexpr int32_t kLabelCapacity = 0x7FFF;
  // 0 inside, 1 cut by the clip, 2 outside.
  static int32_t CharacterVisibility(const GRect& box, GShortPoint reference, const GRect& clip);
  int32_t GetPrinterTextPath() const { return printerTextPath_; }

 private:
  // A selection differs from the remembered one: remember it.
  bool ChangeSelection(const RWCString& selection, int32_t fontId, float height, int32_t symbolSet,
                       int32_t textPath);
  void FlushText(uint8_t* buffer, int32_t& held);
  // The current transform with usable scales (a zero scale is 1), and the
  // shift (tx, ty) that text positions take off to reach the PCL cursor.
  void TextTransform(float& sx, float& sy, int32_t& tx, int32_t& ty);
  // Where a GL/2 label stands for a PCL cursor position of the text.
  GShortPoint LabelPosition(GShortPoint cursor);
  // The first resident font the record matches, or null.
  const GDeviceFontDescription* FindResident(FontMetricRecord& record);
  // The selection template of a description, run with its registers; the
  // description's own bytes go as data.
  void RunDeviceSelection(const GDeviceFontDescription& description, std::initializer_list<int32_t> registers);
  void WriteCharacterLabel(uint16_t code, GShortPoint at, bool wide, bool rotated, int32_t kind, GFont* font,
                           int32_t characterSet, int32_t fontId);
  // Each character's device position (and one more, where the string
  // ends): the start and the running sums of the escapements, through the
  // transform.
  // A point of the text's space in device units, clamped to 16 bits.
  static GShortPoint MapTextPoint(int64_t x, int64_t y, float sx, float sy, int32_t tx, int32_t ty);
  void TextPositions(GShortPoint start, const GTextEscapements* escapements, uint32_t count, float sx, float sy,
                     int32_t tx, int32_t ty, std::vector<GShortPoint>& at);
  // The same into out (count + 1 places); bounds, when given, takes the
  // extent of the characters' positions (not where the string ends).
  void TextPositions(GShortPoint start, const GTextEscapements* escapements, uint32_t count, float sx, float sy,
                     int32_t tx, int32_t ty, GShortPoint* out, GRect* bounds);
  // Up to count characters through PCL, each after its cursor move, while
  // source(i, point, code) gives the next; answers how many went. Bytes
  // held in buffer go first.
  template <class Source>
  uint32_t WriteTextRun(uint32_t count, uint8_t* buffer, int32_t& held, bool& painted, Source&& source);
  // Enters PCL with the text's own brush selected, unless painted says it
  // already is and nothing has left PCL since.
  void PaintText(uint8_t* buffer, int32_t& held, bool& painted);
  // What a resident font's selection is made of.
  struct DeviceSelection {
    RWCString remembered;
    int32_t symbolSet = 0;
    float degrees = 0.0f;
    int32_t textPath = 0;
    bool byName = false;
    float height = 0.0f;
  };
  static DeviceSelection DeviceSelectionOf(GFont* font, const GDeviceFontDescription& description,
                                           int32_t characterSet);
  // Runs the description's selection template with the font's registers.
  void RunDeviceTemplate(GFont* font, const GDeviceFontDescription& description, const DeviceSelection& s);
  // The rotation of the page's transform (0 without one).
  int32_t PageRotation();
  // One label-path character as a GL/2 label that the clip cuts.
  void WriteLabelCharacter(uint8_t code, GShortPoint at, int32_t fontId);
  float lastHeight_ = 0.0f;
  int32_t lastSymbolSet_ = 0;
  int32_t lastTextPath_ = 0;
  float lastAngle_ = 0.0f;
  float labelAngle_ = 0.0f;
  int32_t printerTextPath_ = 0;
  int32_t italicOn_ = 0;
  int32_t boldOn_ = 0;
  // ------------------------------------------------------------------

  // GL/2 drawing state
  // ------------------------------------------------------------------
  // Paths, line attributes and clip windows (pcl5gl2.cpp).
 public:
  uint16_t HandleArc(GCommand* command) override;
  uint16_t HandleChord(GCommand* command) override;
  uint16_t HandleEllipse(GEllipseGraphic* graphic) override;
  uint16_t HandlePie(GCommand* command) override;
  uint16_t HandlePath(GPathGraphic* graphic) override;
  uint16_t HandlePolyBezier(GPolyBezierGraphic* graphic) override;
  uint16_t HandlePolyBezierTo(GPolyBezierToGraphic* graphic) override;
  uint16_t HandlePolyLine(GPolyLineGraphic* graphic) override;
  uint16_t HandlePolyLineTo(GPolyLineToGraphic* graphic) override;
  uint16_t HandlePolygon(GPolygonGraphic* graphic) override;
  uint16_t HandleRectangle(GRectangleGraphic* graphic) override;
  uint16_t HandleRoundRectangle(GCommand* command) override;
  uint16_t HandleBeginScan(GCommand* command) override;
  uint16_t HandleScanLine(GCommand* command) override;
  uint16_t HandleEndScan(GCommand* command) override;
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

  // Draw flags, polygon flags and clip kinds.
  static constexpr uint32_t kDrawPen = 1;
  static constexpr uint32_t kDrawBrush = 2;
  static constexpr uint8_t kPolygonCollecting = 1;
  static constexpr uint8_t kPolygonOpen = 2;
  static constexpr int32_t kClipNone = 0;
  static constexpr int32_t kClipRectangle = 1;
  static constexpr int32_t kClipRectangles = 2;
  // Pending bits a drawing handler passes when entering GL/2.
  static constexpr uint32_t kDrawingMask = 13;
  static constexpr uint32_t kSelfClippedMask = 5;

  uint32_t GetDrawFlags() const { return drawFlags_; }
  int32_t GetFillMode() const { return fillMode_; }
  int32_t GetClipKind() const { return clipKind_; }

 private:
  void SelectPaint(int32_t colorKind, int32_t use);
  void StartSubpath();
  void BeginDrawing(bool fill);
  void EndDrawing(uint8_t previousFlags);
  void PaintPolygon();
  void WritePenWidth(const GPen* pen);
  void WriteWidth(int16_t width, bool force);
  void ForgetPolygon();
  // An absolute pen-up move in polyline encoding.
  void MoveTo(GShortPoint point);
  // "PE" and relative pen-down moves through points.
  void LineTo(const GShortPoint* points, uint32_t count);
  void BezierTo(const GShortPoint* points, uint32_t count);
  uint16_t DrawRectangle(const GRect& rectangle);
  uint16_t DrawArc(GCommand* command, int32_t kind);
  // "IW" when a window is in force: a drawing the back end clips itself.
  void DropWindowForSelfClipped();
  void SetClip(int32_t kind, const GRect* rectangle);

  uint32_t drawFlags_ = kDrawPen;
  int32_t fillMode_ = 0;
  uint8_t polygonFlags_ = 0;
  int16_t currentX_ = 0;
  int16_t currentY_ = 0;
  int16_t penWidth_ = 1;       // the pen's, scaled
  int16_t lastPenWidth_ = -1;  // -1 none written
  int32_t dashed_ = 0;
  int32_t clipKind_ = kClipNone;
  int16_t clipLeft_ = 0;
  int16_t clipTop_ = 0;
  int16_t clipRight_ = 0;
  int16_t clipBottom_ = 0;
  int32_t windowWritten_ = kClipNone;
  GCountedPtr cachedPolygon_;  // a GPcl5ePolygonPath
  // ------------------------------------------------------------------
};
