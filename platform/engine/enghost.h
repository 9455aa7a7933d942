// The host that plays the graphics engine for a rendering library.
//
//   zkeng::Host host;
//   host.Load("");                        // libZKGR3.so from the module directory
//   host.Enable({printer, u"Printer", u"FILE:", devmodeBytes});
//   host.StartDoc(u"Document");          // a spooler job on the printer handle
//   host.StartPage();
//   host.FillPath(path, nullptr, zkeng::BrushSpec::Solid(0xFF0000));
//   host.EndPage();
//   host.EndDoc();                       // true only when every step succeeded
//   host.Disable();
//   host.Unload();
//
// Calls go to the driver in the engine's order: DrvEnableDriver;
// DrvEnablePDEV, DrvCompletePDEV, DrvEnableSurface; StartDocPrinterW and
// DrvStartDoc; per page StartPagePrinter, DrvStartPage and DrvSendPage (or,
// on a surface the driver marked for banding, DrvStartBanding and
// DrvNextBand with the page's drawing replayed for each band), and for the
// kernel-mode engine EndPagePrinter; DrvEndDoc and
// EndDocPrinter; DrvDisableSurface, DrvDisablePDEV; DrvDisableDriver.
//
// Drawing calls take coordinates in page pixels (paths in 28.4 fixed
// point) and colours as 0x00RRGGBB; the host makes the engine objects,
// turns colours into pixels of the device's palette and calls the driver's
// entry point when the surface hooks it, otherwise breaks the call down or
// draws with the engine's own functions, as the engine does.
//
// On a banded surface a drawing call is checked and kept, and answers true;
// it is drawn band by band at EndPage, which answers for it.
//
// Failures: a page or document step the driver fails (FALSE, null), or a
// drawing entry answering DDI_ERROR, fails the document. Later page calls
// are refused, EndDoc ends the driver's document as aborted, the spooler
// job is aborted, and EndDoc answers false. A drawing entry answering FALSE
// leaves that call undrawn (the call answers false) and the document goes
// on. Failure() tells what failed. A fill or a stroke the driver refuses is
// broken down as the engine does: the region it covers within the clip is
// painted through DrvPaint, or a pattern DrvBitBlt when paint is not hooked.
//
// The driver resolves the engine services (Eng*, PATHOBJ_*, CLIPOBJ_* ...)
// from the program that hosts it: the program exports them (ENABLE_EXPORTS
// or -rdynamic), and the driver must not carry an engine of its own, whose
// objects this host's engine would not know.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/ddi.h"
#include "platform/engine/engfont.h"

struct ZKEngClip;
struct ZKEngPalette;

namespace zkeng {

// A bitmap handed to a block transfer or a pattern brush. Its fields are
// checked before use: a stride shorter than the pixels, bytes fewer than
// the rows, or a palette that does not fit the format refuse the call.
struct Image {
  LONG width = 0;
  LONG height = 0;
  ULONG format = BMF_24BPP;  // BMF_1BPP ... BMF_32BPP
  bool topDown = true;
  LONG stride = 0;  // bytes a row; 0: the rows are 32-bit aligned
  std::vector<uint8_t> bits;
  std::vector<ULONG> palette;  // 0x00RRGGBB entries; indexed formats only
  // Or, with bits empty, bytes of pixels the image shares with their owner
  // (a renderer's bitmap taken over rather than copied).
  std::shared_ptr<const uint8_t> held;
  size_t heldBytes = 0;
  // The pixels are the device's own already (a picture greyed for grey
  // bands when it was recorded): drawn without a colour translation.
  bool devicePixels = false;
  // Mostly areas of one colour (a flattened area): a banded page may hold
  // it packed until its bands are played.
  bool packable = false;
  const uint8_t* Data() const { return held ? held.get() : bits.data(); }
  size_t Bytes() const { return held ? heldBytes : bits.size(); }
};

// A path in 28.4 fixed point.
class PathSpec {
 public:
  PathSpec& MoveTo(FIX x, FIX y);
  PathSpec& LineTo(FIX x, FIX y);
  PathSpec& BezierTo(POINTFIX a, POINTFIX b, POINTFIX c);
  PathSpec& Close();
  // A closed rectangle of whole pixels.
  PathSpec& Rectangle(LONG left, LONG top, LONG right, LONG bottom);
  bool IsEmpty() const { return ops_.empty(); }
  // The whole pixels its points (curves' control points too) reach, each
  // way widened by margin; false when it has none.
  bool Reach(LONG margin, RECTL& out) const;
  // A new engine path moved by (dx, dy) pixels; null when it does not fit.
  PATHOBJ* Make(LONG dx, LONG dy) const;

 private:
  struct Op {
    int kind;  // 0 move, 1 line, 2 bezier, 3 close
    POINTFIX p[3];
  };
  std::vector<Op> ops_;
};

// A clip: rectangles (right and bottom exclusive) or the region a path fills.
struct ClipSpec {
  std::vector<RECTL> rects;
  PathSpec path;
  FLONG fillMode = FP_ALTERNATEMODE;
  static ClipSpec Rects(std::vector<RECTL> r);
  static ClipSpec Path(PathSpec p, FLONG mode = FP_ALTERNATEMODE);
};

struct BrushSpec {
  enum Kind { kSolid, kHatch, kPattern } kind = kSolid;
  ULONG color = 0;  // solid colour or hatch line colour, 0x00RRGGBB
  ULONG back = 0xFFFFFF;  // hatch background
  ULONG hatch = HS_HORIZONTAL;
  Image pattern;
  static BrushSpec Solid(ULONG rgb);
  static BrushSpec Hatch(ULONG style, ULONG rgb, ULONG backRgb = 0xFFFFFF);
  static BrushSpec Pattern(Image image);
};

struct PenSpec {
  bool geometric = false;
  float width = 1.0f;  // geometric lines: world units
  ULONG join = JOIN_MITER;
  ULONG cap = ENDCAP_BUTT;
  float miterLimit = 10.0f;
  std::vector<float> dashes;  // geometric: world units; cosmetic: pixels
  bool startGap = false;
  XFORML transform{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
};

// The device the host enables.
struct DeviceSpec {
  HANDLE printer = nullptr;         // an open spooler handle (OpenPrinterW)
  std::u16string deviceName;        // the printer's name
  std::u16string logicalAddress;    // the port or output file
  std::vector<uint8_t> devmode;     // the device mode's bytes; empty: none
  // The capability buffers' sizes as this engine gives them.
  ULONG gdiInfoSize = sizeof(GDIINFO);
  ULONG devInfoSize = sizeof(DEVINFO);
};

class Host {
 public:
  Host();
  ~Host();  // ends what is open: aborts a document, disables, unloads
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // dlopen of the library (empty: libZKGR3.so in the module directory) and
  // DrvEnableDriver; checks the table the driver hands back.
  bool Load(const std::string& path);
  bool Enable(const DeviceSpec& device);
  // Between pages (or documents): a new device for a new device mode, as
  // the engine resets a device context: DrvEnablePDEV and DrvCompletePDEV
  // of the new one, DrvResetPDEV (old, new), DrvDisableSurface and
  // DrvDisablePDEV of the old one, DrvEnableSurface of the new one and,
  // inside a document, DrvStartDoc again with the same job.
  bool ResetDevice(const DeviceSpec& device);
  // A spooler job on the device's printer (outputFile empty: the store's
  // job file) and DrvStartDoc.
  bool StartDoc(const std::u16string& docName, const std::u16string& outputFile = {});
  bool StartPage();
  bool EndPage();
  // False when the document failed anywhere, or abort was asked.
  bool EndDoc(bool abort = false);
  void Disable();
  void Unload();

  bool FillPath(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush,
                MIX mix = R2_COPYPEN | (R2_COPYPEN << 8), FLONG mode = FP_ALTERNATEMODE);
  bool StrokePath(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush,
                  const PenSpec& pen, MIX mix = R2_COPYPEN | (R2_COPYPEN << 8));
  bool StrokeAndFillPath(const PathSpec& path, const ClipSpec* clip, const BrushSpec& stroke,
                         const PenSpec& pen, const BrushSpec& fill,
                         MIX mix = R2_COPYPEN | (R2_COPYPEN << 8),
                         FLONG mode = FP_ALTERNATEMODE);
  bool Paint(const ClipSpec& clip, const BrushSpec& brush,
             MIX mix = R2_COPYPEN | (R2_COPYPEN << 8));
  // A block transfer: source (or none) at srcPoint onto dst, with a brush
  // where the raster operation uses one.
  bool BitBlt(const Image* source, const RECTL& dst, POINTL srcPoint, const ClipSpec* clip,
              const BrushSpec* brush, ROP4 rop);
  // dst may be mirrored (right < left, bottom < top).
  bool StretchBlt(const Image& source, const RECTL& dst, const RECTL& src, const ClipSpec* clip,
                  ULONG mode = COLORONCOLOR);
  bool StretchBltROP(const Image& source, const RECTL& dst, const RECTL& src,
                     const ClipSpec* clip, const BrushSpec* brush, ROP4 rop);
  // The same with a picture the caller shares (never null): the page keeps
  // it for its replay without a copy of its pixels.
  bool StretchBlt(std::shared_ptr<const Image> source, const RECTL& dst, const RECTL& src,
                  const ClipSpec* clip, ULONG mode = COLORONCOLOR);
  bool StretchBltROP(std::shared_ptr<const Image> source, const RECTL& dst, const RECTL& src,
                     const ClipSpec* clip, const BrushSpec* brush, ROP4 rop);
  bool CopyBits(const Image& source, const RECTL& dst, POINTL srcPoint, const ClipSpec* clip);
  // One run of glyphs of one font, positioned in pixels. A driver that
  // hooks text prints it; otherwise the engine paints the opaque rectangle
  // (it rasterises no glyphs of its own).
  bool TextOut(const std::u16string& text, const std::vector<POINTL>& positions,
               const RECTL& background, const BrushSpec& fore, const RECTL* opaque,
               const BrushSpec* opaqueBrush, ULONG fontUniq = 1);
  // Text in a font the engine realises (see engfont.h): Unicode characters
  // (a surrogate pair is one), or glyph indices with glyphIndices. Glyphs
  // follow each other from origin (a point on the baseline) by their
  // advances unless positions gives one point a character. Text with a
  // character beyond 16 bits reaches the driver as glyph indices. A realisation is made on the font's first
  // use and kept until Disable, which hands it to DrvDestroyFont.
  struct TextOptions {
    std::vector<POINTL> positions;
    bool glyphIndices = false;
    bool hasOpaque = false;
    RECTL opaque{};
    BrushSpec opaqueBrush;
    MIX mix = R2_COPYPEN | (R2_COPYPEN << 8);
    // Lines the engine draws with the text, as the driver's extra
    // rectangles, from the font's metrics (horizontal text only).
    bool underline = false;
    bool strikeOut = false;
    // Only what falls inside the rectangle (right and bottom exclusive).
    bool clipped = false;
    RECTL clip{};
  };
  bool TextOut(const FontSpec& font, const std::u16string& text, POINTL origin,
               const BrushSpec& fore, const TextOptions& options);
  bool TextOut(const FontSpec& font, const std::u16string& text, POINTL origin,
               const BrushSpec& fore) {
    return TextOut(font, text, origin, fore, TextOptions{});
  }
  // The host's realisation of the font (made when new; between pages the
  // host keeps the kKeptFonts most recently used); null, with the reason
  // in Failure(), when the font cannot be had.
  std::shared_ptr<Font> RealiseFont(const FontSpec& spec);
  static constexpr size_t kKeptFonts = 32;
  // The realisation that draws the character c of text in spec: spec's own
  // when its face has a glyph for c, else that of the face fontconfig falls
  // back on for c in spec's style (see LocateFallback), else spec's own,
  // whose missing glyph stands for c. Null, with Failure(), when spec's
  // font cannot be had. Symbol fonts and glyph indices take no fallback.
  // TextOut splits a run where its characters' realisations change, and
  // hands the driver each part in its own font object.
  std::shared_ptr<Font> FontFor(const FontSpec& spec, char32_t c);
  // Characters that TextOut drew as a missing glyph because no installed
  // face has them, since the host was made.
  uint64_t MissingGlyphs() const { return missingGlyphs_; }
  // What EngCheckAbort answers the driver from now on: the application's
  // abort of the job in progress.
  void SetAbort(bool abort);
  // Called with the engine's handle of each device before DrvEnablePDEV
  // makes it, and with a null printer once it is gone: an engine that
  // keeps per-device state of its own (the kernel-mode one) binds it here.
  // A host with a binder plays the kernel-mode engine, which also ends the
  // spooler's page after each page the driver sent (a kernel-mode driver
  // writes its bytes but ends no spooler page).
  using DeviceBinder = void (*)(HDEV device, HANDLE printer);
  void SetDeviceBinder(DeviceBinder binder) { binder_ = binder; }
  // DrvEscape; answers the driver's result (0 when it has none).
  ULONG Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

  // What the driver gave.
  const GDIINFO& GdiInfo() const { return gdiInfo_; }
  const DEVINFO& DevInfo() const { return devInfo_; }
  SURFOBJ* Surface() const { return surface_; }
  DWORD JobId() const { return jobId_; }
  bool Banding() const { return banding_; }
  const std::string& Failure() const { return failure_; }
  // The device pixel of a colour under the driver's palette.
  ULONG PixelOf(ULONG rgb) const;
  // Pixels of one cell of the engine's 8 x 8 hatches: a cell is a 150th of
  // an inch at the device's resolution, as the back ends size the hatch
  // patterns they send, so that a hatch looks alike in every mode.
  LONG HatchCell() const;
  // The entry point of the driver's table, or null.
  PFN Entry(ULONG index) const { return index < INDEX_LAST ? table_[index] : nullptr; }

 private:
  struct Call;
  struct Spares;
  using Op = std::function<bool(LONG dx, LONG dy)>;
  bool Fail(const std::string& what);
  bool Skip(const std::string& what);
  bool InPage(const char* call);
  // reach: the page's pixels the call can change (Everywhere(): any),
  // so that a band which lies elsewhere leaves it out of its replay.
  // text: a string's, judged by the rows the driver gave strings.
  // What a recorded call draws: a string, paint that covers what lies
  // beneath within its reach (a fill, a paint, a transfer), or other.
  enum class Marks { kOther, kText, kCover };
  bool Draw(Op op, const RECTL& reach = Everywhere(), Marks marks = Marks::kOther);
  static constexpr RECTL Everywhere() { return RECTL{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; }
  // A call under clip reaches no further than the clip (null: the page).
  static RECTL WithinClip(RECTL reach, const ClipSpec* clip);
  bool Hooked(FLONG hook, ULONG index) const;
  const ZKEngPalette* DevicePalette() const;
  bool DrawFill(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush, MIX mix,
                FLONG mode, LONG dx, LONG dy);
  // The engine's own way with a fill or stroke the driver refused: the
  // visible part of the shape it covers (null: it could not be worked out)
  // painted through the driver's paint or block transfer; entry names the
  // refused call in a failure.
  bool PaintRegion(Call& c, ZKEngClip* shape, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* origin, MIX mix,
                   const char* entry);
  bool DrawStroke(const PathSpec& path, const ClipSpec* clip, const BrushSpec& brush,
                  const PenSpec& pen, MIX mix, LONG dx, LONG dy);
  bool DrawBlt(const Image* source, const RECTL& dst, const RECTL& src, const ClipSpec* clip,
               const BrushSpec* brush, ROP4 rop, ULONG kind, LONG dx, LONG dy);
  bool Finish(BOOL result, const char* entry);
  DHPDEV OpenPdev(const DeviceSpec& device, HDEV hdev);
  bool OpenSurface();
  HDEV Hdev() { return &hdevs_[hdevIndex_]; }
  bool PlayBands();
  // The engine no longer knows the device of hdev.
  void Forget(HDEV hdev);
  // Hands the least recently used realisations beyond keep to
  // DrvDestroyFont and lets them go.
  void DropFonts(size_t keep);
  // One run of glyphs of one realisation, placed, as the driver's text
  // call; lines and the opaque rectangle go with the first run.
  struct GlyphRun {
    std::shared_ptr<Font> font;
    std::u16string codes;
    bool byGlyph = false;
    std::vector<HGLYPH> glyphs;
    std::vector<POINTL> at;
    RECTL box{};
    bool first = true;
  };
  bool DrawRun(GlyphRun run, const BrushSpec& fore, std::shared_ptr<const TextOptions> opts,
               const std::vector<RECTL>& lines);
  // False (and the fault reported) when a transfer's source is unsound.
  bool SoundSource(const char* call, const Image& source);
  // A stretch's checks (in a page, coordinates, source), then its record.
  bool CanStretch(const Image* source, const RECTL& dst, const RECTL& src);
  bool RecordStretch(std::shared_ptr<const Image> source, const RECTL& dst, const RECTL& src,
                     const ClipSpec* clip, const BrushSpec* brush, ROP4 rop);
  // A colour picture recorded for grey bands, as the bands' greys.
  std::shared_ptr<const Image> AsBandGreys(std::shared_ptr<const Image> source);
  // A large picture of few colours held packed until its bands are played
  // (null: held as it is), and for a band the picture with the rows the
  // band reaches unpacked (the others are not read: they hold whatever the
  // page's shared mapping last held there).
  struct PackedImage;
  static std::shared_ptr<const PackedImage> Pack(const Image& image);
  const Image* Unpack(const std::shared_ptr<const PackedImage>& packed, const RECTL& dst, const RECTL& src);
  // The picture last unpacked, kept from band to band (its rows unpacked
  // so far marked) until another is, in one mapping the page's pictures
  // share (its touched pages stay for the next), let go at the page's end.
  struct Unpacked {
    std::weak_ptr<const PackedImage> of;
    std::shared_ptr<Image> image;
    std::vector<bool> runs;
  } unpacked_;
  // The page's journal and what its pictures held go.
  void ForgetPictures();
  std::shared_ptr<uint8_t> unpackRoom_;
  size_t unpackBytes_ = 0;
  // Bytes of the page's flattened pictures held as they are.
  size_t heldPictures_ = 0;
  std::weak_ptr<const Image> greyedSource_, greyed_;

  void* module_ = nullptr;
  DeviceBinder binder_ = nullptr;
  PFN table_[INDEX_LAST] = {};
  bool enabledDriver_ = false;
  DHPDEV dhpdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* surface_ = nullptr;
  HANDLE printer_ = nullptr;
  DWORD jobId_ = 0;
  std::u16string docName_;
  char hdevs_[2] = {};  // the engine's handles of the current and the next device
  int hdevIndex_ = 0;
  bool inDoc_ = false;
  bool inPage_ = false;
  bool failed_ = false;
  bool banding_ = false;
  struct Recorded {
    Op op;
    RECTL reach;
    Marks marks;
  };
  std::vector<Recorded> journal_;
  // Records the drawing calls lend the driver and give back, made over
  // for the next call instead of made and entered in the table anew.
  std::unique_ptr<Spares> spares_;
  // While a page is replayed band by band: the surface's hooks and the
  // device's palette, read once for the page rather than once a call.
  bool replaying_ = false;
  FLONG replayHooks_ = 0;
  std::unique_ptr<ZKEngPalette> replayPalette_;
  std::vector<std::shared_ptr<Font>> fonts_;
  uint64_t missingGlyphs_ = 0;
  GDIINFO gdiInfo_{};
  DEVINFO devInfo_{};
  // Device pixels of the colours asked for, while the palette lasts.
  mutable std::unordered_map<ULONG, ULONG> pixels_;
  mutable uint64_t pixelsGray_ = 0;  // the palette's grey conversion they were made by
  std::string failure_;
};

// Validation of an image's fields: empty when sound, else what is wrong.
std::string CheckImage(const Image& image);

}  // namespace zkeng
