// GRenderDevice: the object behind each physical device the graphics
// engine enables. It is the job's settings context, the spooler layer of
// the printer's driver services and the receiver of every graphics entry
// point: the physical-device and surface operations, the document and page
// flow, and the drawing calls (paths, brushes, clips, block transfers,
// text), which it turns into commands of the job stream.
//
// The block transfers, brush realisation and font management come in two
// forms: the engine-surface form, which draws with the engine's own
// functions on the engine's surface given first, and the device form.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "jobstream/jobctx.h"
#include "platform/engine/ddi.h"
#include "rw/cstring.h"
#include "rw/wstring.h"
#include "services/drvsrvcs.h"
#include "winnt/bandmgr.h"

class GBandManager;
class GBitmap;
class GBrush;
class GCap;
class GClip;
class GGraphic;
class GGraphicBundle;
class GFont;
class GTextStringGraphic;
struct FontMetricRecord;
struct TextFontRecord;
class GJoint;
class GMedia;
class GPaint;
class GPassThroughGate;
class GPathSource;
class GPen;
class GPrinterIdentity;
class GRasterOperation;
class GRenderDevice;

// A brush's iSolidColor when it is a pattern.
constexpr ULONG kNoColor = 0xFFFFFFFF;
// The mix passed where a call brings none of its own.
constexpr MIX kNoMix = 0xFFFF;

// The physical device handle (dhpdev) handed to the engine for one
// DrvEnablePDEV. ResetPDEV exchanges the server handles and devices of two
// records so that the record the engine keeps names the device that
// carries the job.
struct DeviceRecord {
  uint32_t serverHandle = 0;
  GRenderDevice* device = nullptr;
  HPALETTE palette = nullptr;  // deleted by DrvDisablePDEV
};

class GRenderDevice : public GJobSettingsContext, public GDriverServicesNT {
 public:
  // Call kinds of the call-state guard.
  enum CallKind : int32_t {
    kCallEnablePDEV = 3,
    kCallCompletePDEV = 5,
    kCallDisablePDEV = 6,
    kCallResetNew = 7,
    kCallResetOld = 8,
    kCallEnableSurface = 9,
    kCallDisableSurface = 10,
    kCallStartDoc = 11,
    kCallEndDoc = 12,
    kCallStartPage = 13,
    kCallSendPage = 14,
    kCallStartBanding = 15,
    kCallNextBand = 16,
    kCallEscape = 17,
    kCallRealizeBrush = 18,
    kCallDraw = 19,
  };
  // Guard codes.
  static constexpr uint16_t kWrongCallState = 401;
  static constexpr uint16_t kJobFailedCode = 403;
  // Document states (the job context's state word).
  static constexpr int32_t kStateNone = 0;
  static constexpr int32_t kStateLeftBehind = 1;
  static constexpr int32_t kStateReady = 2;
  static constexpr int32_t kStateFailed = 3;
  static constexpr int32_t kStateInDocument = 4;
  // The private escape that switches the watermark mode.
  static constexpr ULONG kWatermarkEscape = 0x303EB8ED;
  static constexpr ULONG kPassThroughBlockEscape = 0x4A51;
  // The GDIINFO version the device reports.
  static constexpr ULONG kGdiInfoVersion = 0x5000;

  GRenderDevice(HANDLE printer, const RWWString& printerName, const RWWString& driverName,
                const RWWString& portName, int32_t identityValue);
  ~GRenderDevice() override;

  // ---- driver services
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override;
  GPrinterIdentity* GetIdentity() override;
  HANDLE GetPrinterHandle() override { return printer_; }
  // A parked device handed out for another printer.
  void InvalidateCaches(const GPrinterIdentity* identity) override;

  // ---- job settings context
  uint32_t GetServerHandle() override;
  int32_t CheckAbort() override;
  uint16_t CheckBeforeSend() override { return 0; }
  MPersistentObject* FindStoredEntry(uint32_t) override { return nullptr; }
  // The printer's port as the spooler names it now (the services' port
  // name keeps the logical address the engine gave); the last name read
  // when the spooler cannot answer.
  const RWWString& GetPortName() override;
  void TakeFinishedPath(GPathGraphic* path) override;
  bool IsClosedFigure(int32_t argument) override;

  // ---- physical device and surface
  // 1 when the device is enabled and the records filled, else 0. The sizes
  // are the engine's buffer sizes: a buffer shorter than its record gets
  // only what fits.
  virtual int32_t EnablePDEV(DeviceRecord* record, const DEVMODEW* devmode, LPWSTR logicalAddress,
                             ULONG patternCount, HSURF* patterns, ULONG gdiInfoSize,
                             ULONG* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                             LPWSTR deviceName, HANDLE printer);
  // Called on the old device with the new one.
  virtual BOOL ResetPDEV(GRenderDevice* fresh);
  virtual void CompletePDEV(HDEV engineDevice);
  virtual uint16_t DisablePDEV();
  virtual HSURF EnableSurface();
  virtual void DisableSurface();

  // ---- document and page flow
  // The engine-surface forms of the document, page, escape and banding
  // operations answer 0 and do nothing: the entries always take the device
  // form.
  virtual BOOL StartDoc(SURFOBJ* surface, LPWSTR docName, DWORD jobId);
  virtual BOOL StartDoc(LPWSTR docName, DWORD jobId);
  virtual BOOL EndDoc(SURFOBJ* surface, FLONG flags);
  virtual BOOL EndDoc(FLONG flags);
  virtual BOOL StartPage(SURFOBJ* surface);
  virtual BOOL SendPage(SURFOBJ* surface);
  virtual BOOL SendPage();

  // ---- drawing (device forms; the path, brush and clip translation)
  virtual BOOL TextOut(STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                       BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix);
  virtual BOOL StrokePath(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                          POINTL* brushOrigin, LINEATTRS* attrs, MIX mix);
  virtual BOOL FillPath(PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin,
                        MIX mix, FLONG options);
  virtual BOOL StrokeAndFillPath(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                                 BRUSHOBJ* stroke, LINEATTRS* attrs, BRUSHOBJ* fill,
                                 POINTL* brushOrigin, MIX mix, FLONG options);
  virtual BOOL Paint(CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);

  // ---- block transfers: engine-surface form (destination first) and device form
  virtual BOOL BitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
                      POINTL* brushOrigin, ROP4 rop, LONG srcWidth, LONG srcHeight);
  virtual BOOL BitBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
                      POINTL* brushOrigin, ROP4 rop);
  virtual BOOL StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                          XLATEOBJ* xlate, COLORADJUSTMENT* adjustment, POINTL* htOrigin,
                          RECTL* dstRect, RECTL* srcRect, POINTL* maskPoint, ULONG mode);
  virtual BOOL StretchBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                          COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect,
                          RECTL* srcRect, POINTL* maskPoint, ULONG mode);
  virtual BOOL CopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate,
                        RECTL* dstRect, POINTL* srcPoint, LONG srcWidth, LONG srcHeight);
  virtual BOOL CopyBits(SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
                        POINTL* srcPoint);
  // The engine-surface form answers TRUE.
  virtual BOOL RealizeBrush(SURFOBJ* target, BRUSHOBJ* brush, SURFOBJ* pattern, SURFOBJ* mask,
                            XLATEOBJ* xlate, ULONG hatch);
  virtual BOOL RealizeBrush(BRUSHOBJ* brush, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* xlate,
                            ULONG hatch);

  // ---- escapes
  virtual ULONG Escape(SURFOBJ* surface, ULONG code, ULONG inSize, PVOID in, ULONG outSize,
                       PVOID out);
  virtual ULONG Escape(ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out);
  virtual ULONG DrawEscape(SURFOBJ* surface, ULONG code, ULONG inSize, PVOID in);
  virtual ULONG DrawEscape(ULONG code, ULONG inSize, PVOID in);
  virtual ULONG FontManagement(SURFOBJ* surface, FONTOBJ* font, ULONG mode, ULONG inSize,
                               PVOID in, ULONG outSize, PVOID out);
  virtual ULONG FontManagement(FONTOBJ* font, ULONG mode, ULONG inSize, PVOID in, ULONG outSize,
                               PVOID out);
  // The watermark escape's service: a 12-byte input of the marker
  // 0xCFC14712, the flag and the colour (a COLORREF, red in the low byte)
  // switches the watermark mode; 1 when it did, else 0.
  virtual ULONG SetWatermarkMode(const void* in, ULONG size);

  // ---- escape services (rdescape.cpp)
  // Non-zero when the escape with these low 16 bits is answered.
  virtual ULONG QueryEscapeSupport(uint16_t code);
  // Raw printer data in the job's language: the count, or 0 with the last
  // error set when it could not be sent. Blocks of any size are taken.
  virtual ULONG SendPassThroughBlock(const uint8_t* bytes, uint32_t count);
  // Raw data of the pass-through escapes, gathered before it is sent.
  virtual ULONG SendPassThrough(const uint8_t* bytes, uint32_t count);
  virtual ULONG QueryCopyCount(const void* in, ULONG inSize, void* out, ULONG outSize);
  // 1 when the technology text and its terminator fit, else its length.
  virtual ULONG GetTechnology(void* buffer, ULONG size);
  // 1 when the index is answered (output set), else 0.
  virtual ULONG GetExtDeviceCaps(uint16_t index, uint32_t* output);
  virtual ULONG SendManualDuplexFirstHalf(const void* in, ULONG size);

  // ---- PostScript escapes and the variable-data form cache (rdform.cpp)
  // Every code answers 0 while the job has no PostScript.
  virtual ULONG PostScriptEscape(ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out);
  virtual ULONG QueryPostScriptEscape(ULONG code);
  virtual BOOL DownloadHeader(const void* in, ULONG inSize, void* out, ULONG outSize);
  // 0 when off, else the capability mask once known, or 1.
  virtual uint16_t QueryFormCache();
  // Rewrites a name the printer's disk cannot take (or one already defined)
  // in place as "ZKVDPFORM" and a number; the field holds size bytes.
  virtual int32_t ValidateFormName(char* name, size_t size);
  // The form escapes take the application's record of at least 76 bytes.
  static constexpr ULONG kFormRecordSize = 76;
  virtual uint16_t DefineForm(uint8_t* record, ULONG size);
  virtual uint16_t EndForm(uint8_t* record, ULONG size, uint8_t* out, ULONG outSize);
  virtual uint16_t ExecuteForm(uint8_t* record, ULONG size);
  virtual uint16_t DeleteForm(uint8_t* record, ULONG size);
  virtual uint16_t GetFormCaps(void* out, ULONG outSize);
  // " 1.5000 ", "-.2500 ", " 2 ": how the form matrix is written.
  static RWCString FormatReal(float value);
  bool IsFormOpen() const { return formOpen_; }
  uint32_t GetFormCount() const;

  // ---- text services of the font escapes (with the text output)
  // The printer's name of the engine font into output (outSize bytes); 1.
  virtual ULONG GetFontName(FONTOBJ* font, ULONG unused, PVOID output, ULONG outSize);
  // Sends the face of the engine font unless the printer has it or it was
  // sent; 1, or -1 when the job stream failed.
  virtual ULONG DownloadFace(FONTOBJ* font);

  // ---- banding
  virtual BOOL StartBanding(SURFOBJ* surface, POINTL* origin);
  virtual BOOL StartBanding(POINTL* origin);
  virtual BOOL NextBand(SURFOBJ* surface, POINTL* origin);
  virtual BOOL NextBand(POINTL* origin);
  virtual BOOL QueryPerBandInfo(PERBANDINFO* info);

  // ---- stretched transfer with a raster operation
  virtual BOOL StretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                             XLATEOBJ* xlate, COLORADJUSTMENT* adjustment, POINTL* htOrigin,
                             RECTL* dstRect, RECTL* srcRect, POINTL* maskPoint, ULONG mode,
                             BRUSHOBJ* brush, ROP4 rop);
  virtual BOOL StretchBltROP(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                             COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect,
                             RECTL* srcRect, POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush,
                             ROP4 rop);

  // ---- text output (rdtxtout.cpp)
  // 1 for a TrueType font with a file, 0 for a raster font, else -1.
  static int32_t GetEngineFontKind(const FONTOBJ* font);
  // The Windows character set of a code page (255 for one without).
  static uint32_t CodePageToCharSet(uint32_t codePage);
  // The framework's character-set code of a Windows character set; the
  // face name (bytes, a leading at sign allowed) tells the two Chinese
  // simplified sets apart.
  static int32_t CharSetToCodeSet(uint32_t charSet, const char* face, size_t length);
  // Whole degrees anticlockwise of the vector (0-359).
  static int32_t AngleFromVector(int64_t a, int64_t b);
  // A design-unit metric through the font transform, along y (heights) or
  // x (widths), in whole pixels; 0 when the transform cannot be applied.
  static int32_t TransformMetric(XFORMOBJ* xform, int32_t value, bool alongY);
  // The transform's x/y aspect (1 when it cannot be had).
  static float TransformAspect(XFORMOBJ* xform);
  // Whether a device-font coverage table (words, its first the length in
  // words) covers the character; a table that does not read covers none.
  static bool IsCovered(const uint16_t* table, size_t words, uint16_t character);
  // The operating system's major version (4 or 5), read once.
  static int32_t OperatingSystemVersion();
  // The text metric record of the engine font for the slot; false
  // without the font's metrics.
  bool FillTextMetrics(FONTOBJ* font, int32_t slot, bool glyphIndex, FontMetricRecord& out);
  // The character-set slot of the string (0-19).
  int32_t SelectCharSetSlot(STROBJ* str, FONTOBJ* font, TextFontRecord& record);
  // The back end's answer for a printer font like the engine font at the
  // slot (8 set on a match); name: the printer's name of the match.
  uint32_t MatchDeviceFont(FONTOBJ* font, const FontMetricRecord& metrics, TextFontRecord& record,
                           const char** name = nullptr);
  // A new renderer font for the engine font at the slot; null when none
  // can be made. bitmap asks for a bitmap font.
  GFont* MakeTextFont(FONTOBJ* font, STROBJ* str, int32_t slot, bool bitmap, TextFontRecord& record);
  // The string's glyph places: its own array, or enumerated into store (no
  // more than the string counts); false after an enumeration error.
  static bool StringGlyphs(STROBJ* str, std::vector<GLYPHPOS>& store, const GLYPHPOS*& glyphs, ULONG& count);
  // The string graphic of the engine string in the font (taken over); null
  // when the string cannot be read.
  GTextStringGraphic* MakeTextStringGraphic(STROBJ* str, GFont* font, GGraphicBundle* bundle);
  // The font the font escapes name and download (the caller's copy); null
  // for a font that is neither TrueType nor raster.
  GFont* FindFontForEscape(FONTOBJ* font);
  // The job's font settings: TrueType as bitmaps, device fonts suppressed,
  // bitmaps up to 50 points.
  bool TrueTypeAsBitmap() { return GetFlag293() != 0; }
  bool DeviceFontsSuppressed() { return false; }
  bool LargeBitmapSize() { return false; }

  // Lets go of what the library keeps for an engine font the engine drops:
  // every device's fonts of it, and its per-font record.
  static void DestroyFont(FONTOBJ* font);
  // Removes the engine font's entry of the character-set slot from the
  // font cache (at the cache's next use on this device's thread).
  virtual void DropFont(uint64_t fontKey, int32_t slot);

  // ---- the drawing-call router and its band loops
  // On the band route the surface is replaced by the band surface.
  GDrawRoute RouteDrawingCall(SURFOBJ*& surface, int32_t kind);
  // The drawing entries, routed: to the device form (complex clips the job
  // stream cannot take converted first), back to the engine, or drawn into
  // the band bitmap clip by clip. The answer is the entry's.
  BOOL RouteStrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                       BRUSHOBJ* brush, POINTL* brushOrigin, LINEATTRS* attrs, MIX mix);
  BOOL RouteFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush,
                     POINTL* brushOrigin, MIX mix, FLONG options);
  BOOL RouteStrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                              BRUSHOBJ* stroke, LINEATTRS* attrs, BRUSHOBJ* fill,
                              POINTL* brushOrigin, MIX mix, FLONG options);
  BOOL RoutePaint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);
  BOOL RouteBitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
                   POINTL* brushOrigin, ROP4 rop);
  BOOL RouteStretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                       COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect,
                       RECTL* srcRect, POINTL* maskPoint, ULONG mode);
  BOOL RouteCopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
                     POINTL* srcPoint);
  BOOL RouteStretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip,
                          XLATEOBJ* xlate, COLORADJUSTMENT* adjustment, POINTL* htOrigin,
                          RECTL* dstRect, RECTL* srcRect, POINTL* maskPoint, ULONG mode,
                          BRUSHOBJ* brush, ROP4 rop);
  BOOL RouteTextOut(SURFOBJ* surface, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                    RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin,
                    MIX mix);
  // The engine ends the extra rectangles of a string with an all-zero one;
  // a run of them is bounded all the same.
  static constexpr int kMaxExtraRectangles = 64;
  // Text of graphics mode 2, which goes to the device from a banded page.
  BOOL BandedTextOut(STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                     BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix);
  // Text of graphics mode 2 goes at once (its font is the engine's for the
  // call only) and a copy is kept: a band under it, combined with the page,
  // would take light text away or darken it, so the copy goes again over a
  // band that has ink beneath it. NoteBandInk looks at a band's rows of the
  // page (band row 0 is page row top); ReleaseHeldText sends the copies
  // noted whose rows end at or above bottom again and forgets the others.
  // A string is held as the page's text number serial: a string with ink
  // beneath it is also drawn into the band in its turn, and goes again only
  // where no later call drew over it (the band then holds it under what
  // covers it); the watermark (serial -1) goes again over any ink.
  void NoteBandInk(SURFOBJ* band, int64_t top, int64_t bottom);
  void ReleaseHeldText(int64_t bottom);
  // Graphics mode 2's text while banding: the band copy where ink lies
  // beneath it, then the device's text.
  BOOL TextOverBands(SURFOBJ* surface, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                     RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix);
  // Draws a string into the band (graphics mode 3, and mode 2's copies).
  BOOL TextOnBand(SURFOBJ* surface, SURFOBJ* band, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
                  RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix);
  // Marks the strings a strip's later calls drew over, and starts the
  // next strip's count.
  void EndTextStrip();
  // Small shrunk text of graphics mode 3 on a draft page: a string drawn
  // on white goes into the band as usual and also as an image of the
  // band's format at factor times its resolution (its box, area, in band
  // pixels). At the strip's end a string no later call drew over leaves
  // the band white again and goes as that image over the band once the
  // band's block is out; one drawn over stays in the band, under what
  // covers it.
  void AddFineText(const RECTL& area, std::shared_ptr<GFineTextImage> image, LONG factor);
  void EndFineTextStrip(const std::vector<int32_t>& covered);
  void SendFineText();
  // Tells the engine the page rows the open strip can be drawn on, and
  // those its strings can matter to (none known: any).
  void TellReachedRows();
  // The page's number of the string being drawn: the same on every strip,
  // whichever strips the engine leaves it out of.
  int32_t TextSerial();

  // ---- path, brush and clip translation
  // 1 on success and on a skipped call, -1 when the job stream reported an error.
  BOOL DrawPath(GPathSource* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                LINEATTRS* attrs, BRUSHOBJ* fill, POINTL* brushOrigin, MIX mix, FLONG options);
  GGraphic* TranslatePath(GPathSource* path, FLONG options, GGraphicBundle* bundle);
  bool IsRectanglePath(GPathSource* path, const PATHDATA& record);
  GGraphicBundle* MakeDrawingBundle(CLIPOBJ* clip, BRUSHOBJ* fill, POINTL* fillOrigin,
                                    BRUSHOBJ* stroke, POINTL* strokeOrigin, LINEATTRS* attrs,
                                    XFORMOBJ* xform, MIX mix);
  GGraphicBundle* MakeTextBundle(CLIPOBJ* clip, BRUSHOBJ* brush);
  GPen* MakePen(BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix, LINEATTRS* attrs,
                XFORMOBJ* xform);
  GJoint* MakeJoint(LINEATTRS* attrs);
  GCap* MakeCap(LINEATTRS* attrs);
  GBrush* MakeFillBrush(BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);
  GBrush* MakeTextBrush(BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);
  GClip* MakeClip(CLIPOBJ* clip);
  GRasterOperation* MakeRasterOperation(MIX mix);
  GPaint* GetBrushPaint(BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);
  GPaint* GetTextBrushPaint(BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix);

  // ---- block-transfer helpers
  GBitmap* ConvertSourceToBitmap(SURFOBJ* src, XLATEOBJ* xlate, const RECTL& srcRect,
                                 bool yMirror, bool xMirror);
  // A temporary bitmap of the destination's format holding the source
  // rectangle, or null when the source can be used as it is.
  HSURF PrepareSource(SURFOBJ* dst, SURFOBJ*& src, XLATEOBJ* xlate, const RECTL& dstRect,
                      POINTL& srcPoint, LONG width, LONG height);

  // ---- device services
  // What the call-state guard looks at.
  struct CallState {
    int32_t document;  // S, the job context's state word
    int32_t surface;   // the surface state
    bool inPage;
    bool betweenPages;
    bool inBanding;
    bool documentPending;
  };
  // 0 when a call of the kind may run, 401 when the state does not allow
  // it, 403 after the job failed.
  static uint16_t CheckCallState(int32_t kind, const CallState& state);
  uint16_t CheckCallState(int32_t kind) const;
  // The thread's last error for a framework code; answers the mapped value
  // and sets it only when non-zero.
  static uint32_t SetLastErrorFromCode(uint16_t code);
  static uint32_t LastErrorForCode(uint16_t code);
  // Engine mix (1-16) to raster-operation byte; 0xF0 outside.
  static uint8_t MixToRop(uint32_t mix);
  // Back; false for a byte that no mix gives.
  static bool RopToMix(uint8_t rop, uint32_t& mix);
  // A GRasterOperation (kind mix) of background byte x 256 + foreground byte.
  static GRasterOperation* RasterOperationFromMix(MIX mix);
  uint32_t MapPaletteIndex(uint32_t index) const;
  // An 8-bit raster palette greys colours by the job's grey conversion.
  void SetBandGrays(HPALETTE palette);

  // The module-wide PostScript flag the last EnablePDEV stored.
  static int32_t PostScriptAvailable();

  // ---- state, for the entry points and tests
  DeviceRecord* GetRecord() const { return record_; }
  HDEV GetEngineDevice() const { return engineDevice_; }
  HSURF GetDeviceSurface() const { return surface_; }
  int32_t GetSurfaceState() const { return surfaceState_; }
  int32_t GetIdentityValue() const { return identityValue_; }
  DWORD GetJobId() const { return jobId_; }
  SURFOBJ* GetPageSurface() const { return pageSurface_; }
  bool IsBetweenPages() const { return betweenPages_; }
  bool IsInPage() const { return inPage_; }
  bool IsInBanding() const { return inBanding_; }
  bool IsBandingSurface() const { return bandingSurface_; }
  bool IsWholePageRaster() const { return wholePageRaster_; }
  // The block the band transfers sent now are strips of (null: whole
  // bands); set by the band manager around each transfer.
  void SetBandPart(const GRasterBandPart* part) { bandPart_ = part; }
  // Commands from the replay of a strip that does not start its band are
  // dropped (see rdroute.cpp).
  uint16_t SendCommand(GCommand* command) override;
  bool IsWatermarkActive() const { return watermarkActive_; }
  uint32_t GetWatermarkColor() const { return watermarkColor_; }
  uint32_t GetPaletteCount() const { return static_cast<uint32_t>(palette_.size()); }
  // The raster palette's entries (0x00RRGGBB); empty for 24-bit colour.
  const std::vector<ULONG>& GetPalette() const { return palette_; }
  int32_t GetDocumentState() const { return GetJobState(); }
  LONG GetXResolution() const { return xResolution_; }
  // Pixels of one style unit of a cosmetic styled line: a fiftieth of an
  // inch, in vector output and on the bands alike.
  LONG CosmeticStyleUnit() const {
    return static_cast<LONG>(((int64_t{xResolution_} + yResolution_) / 2) / 50);
  }
  LONG GetYResolution() const { return yResolution_; }
  GBandManager* GetBandManager() const { return bands_; }
  // The printable size in pixels of the current media, and its offset and
  // physical size.
  SIZEL GetPrintableSize() const { return printable_; }
  // The bitmap format chosen for the raster modes (BMF_24BPP in vector mode).
  ULONG GetRasterFormat() const { return rasterFormat_; }

 protected:
  int32_t IsRenderingSide() override { return 1; }

 private:
  // Reads resolution and media of the current settings; false without the
  // settings' root group.
  bool ReadGeometry();
  bool FillGdiInfo(GDIINFO& info);
  bool FillDevInfo(DEVINFO& info, HPALETTE& palette);
  uint32_t TextCapabilities();
  bool JournalingAllowed();
  void ResetFormCache();
  void ReleasePageObject();
  // The band manager's making and deleting.
  static GBandManager* MakeBandManager(GRenderDevice* device);
  static void DeleteBandManager(GBandManager* manager);
  // Band hooks of the page flow and surfaces.
  void BandSetUp();
  // False when the page's band bitmap cannot be made.
  bool BandStartPage();
  void BandFinishPage();
  void BandDeleteBitmap();
  // The locked band bitmap, or null.
  SURFOBJ* BandSurface() const;

  HANDLE printer_ = nullptr;
  RWWString spoolerPortName_;
  DeviceRecord* record_ = nullptr;
  HDEV engineDevice_ = nullptr;
  HSURF surface_ = nullptr;
  int32_t surfaceState_ = 0;
  int32_t identityValue_ = 0;
  DWORD jobId_ = 0;
  SURFOBJ* pageSurface_ = nullptr;
  GBitmap* pageObject_ = nullptr;  // a counted reference
  uint32_t pageObjectUniq_ = 0;
  // What else the page object was converted from: a surface with the same
  // iUniq but other pixels or another mirroring is converted anew.
  struct SourceKey {
    LONG width = 0;
    LONG height = 0;
    ULONG bytes = 0;
    const void* bits = nullptr;
    bool yMirror = false;
    bool xMirror = false;
    bool operator==(const SourceKey&) const = default;
  };
  SourceKey pageObjectKey_;
  // Deep sources become grey images for this job.
  bool SourcesToGrey();
  // The device form of a block transfer, after its rectangles are known.
  struct BlockTransfer;
  BOOL SendBlockTransfer(const BlockTransfer& transfer);
  // The engine-surface form of BitBlt and CopyBits.
  BOOL EngineTransfer(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                      RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
                      POINTL* brushOrigin, ROP4 rop, LONG srcWidth, LONG srcHeight, bool copy);
  GBandManager* bands_ = nullptr;
  const GRasterBandPart* bandPart_ = nullptr;
  struct HeldText {
    RECTL box;  // page pixels
    bool again;
    GCommandRef command;
    int32_t serial;  // the page's text number, -1 for the watermark
  };
  bool holdText_ = false;
  RECTL holdBox_{};
  int32_t holdSerial_ = -1;
  std::vector<HeldText> heldText_;
  // The strings of the page in their order (the engine plays the page
  // once a strip): kTextBeneath and kTextCovered of each, over the strips.
  static constexpr uint8_t kTextBeneath = 1;
  static constexpr uint8_t kTextCovered = 2;
  int32_t textSerial_ = 0;
  std::vector<uint8_t> textMarks_;
  // The strip's fine strings (watched as kFineWatch less their index) and
  // the images to go over the band.
  static constexpr int32_t kFineWatch = -2;
  struct FineText {
    RECTL area;
    std::shared_ptr<GFineTextImage> image;
    LONG factor;
  };
  std::vector<FineText> fineStrip_;
  struct FinePiece {
    std::shared_ptr<GFineTextImage> image;
    RECTL source;       // image pixels
    RECTL destination;  // page pixels
  };
  std::vector<FinePiece> finePieces_;
  bool sendingFineText_ = false;
  // The page's numbers by the engine's recorded call (and the string's
  // place among that call's), and the call of the strip's last string.
  std::map<std::pair<LONG, int32_t>, int32_t> textSerials_;
  LONG textCall_ = -1;
  int32_t textInCall_ = 0;
  std::vector<ULONG> palette_;
  bool bandingSurface_ = false;
  bool inBanding_ = false;
  bool wholePageRaster_ = false;
  bool watermarkActive_ = false;
  uint32_t watermarkColor_ = 0;
  bool betweenPages_ = false;
  bool inPage_ = false;
  // Form cache state: the table maps a name's hash to its name.
  struct FormEntry {
    uint32_t hash;
    RWCString name;
  };
  int32_t formEnabled_ = -1;
  uint32_t formMask_ = 0xFFFFFFFFu;
  uint32_t formDefining_ = 0;
  uint32_t formValidated_ = 0;
  bool formOpen_ = false;
  int32_t formCounter_ = 1;
  std::vector<std::vector<FormEntry>> formTable_;
  const FormEntry* FindForm(uint32_t hash) const;
  // Asks the cache and answers whether it is on.
  bool FormCacheOn();
  bool RemoveForm(uint32_t hash);
  // Sends PostScript text as raw data of the job's language.
  uint16_t SendFormText(const RWCString& text);
  // The job takes PostScript.
  bool PostScriptLanguage() { return GetBackEndClass() == 768; }
  // The tree's altered features, asked when not known.
  uint32_t AlteredFeatures();
  // A pending document gets a GNoCommand so that the tree's features are
  // known; 0, or the failure's code.
  uint16_t SettleFeatures();
  void AddJobInformation(uint32_t key, const void* in, ULONG size);
  // The value escape 33 gives raw data (0 when none was given).
  uint32_t rawValue_ = 0;
  GPassThroughGate* passThrough_ = nullptr;  // the gate's delegate
  // Page geometry read from the settings.
  LONG xResolution_ = 600;
  LONG yResolution_ = 600;
  SIZEL printable_{0, 0};
  POINTL offset_{0, 0};
  SIZEL physical_{0, 0};
  ULONG rasterFormat_ = BMF_24BPP;
  RWWString logicalAddress_;
};
