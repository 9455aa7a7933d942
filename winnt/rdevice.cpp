/*
 * Carries one print device through its life as the Windows graphics engine drives it: enabled,
 * completed, given a surface, then documents and pages, and teardown. Most entry points first pass
 * their kind of call to CheckCallState, which weighs the job state against the surface state (0
 * enabled, 1 completed, 2 with a surface) and the page and banding flags. EnablePDEV turns the job
 * settings into the engine's GDIINFO and DEVINFO records, and the raster format and palette chosen
 * there serve the surface and bands later. ResetPDEV lets a second device hand its settings to the
 * one that carries the job, even in mid-document. Job output goes out as commands whose nonzero
 * codes become Win32 last errors, and a failure at a page's start or end leaves the job in the
 * failed state, where little but teardown passes.
 */
#include "winnt/rdevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "config/devfont.h"
#include "config/media.h"
#include "jobstream/bitmap.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/doccmd.h"
#include "jobstream/fontcach.h"
#include "jobstream/graphic.h"
#include "jobstream/rasterop.h"
#include "platform/spooler/winspool.h"
#include "platform/win/winerror.h"
#include "services/osfactry.h"
#include "services/prtident.h"
#include "services/spoolblk.h"
#include "services/devmode.h"
#include "winnt/ptbuffer.h"

namespace {

// Text capabilities of GDIINFO.
constexpr FLONG TC_OP_CHARACTER = 0x1;
constexpr FLONG TC_OP_STROKE = 0x2;
constexpr FLONG TC_CP_STROKE = 0x4;
constexpr FLONG TC_CR_90 = 0x8;
constexpr FLONG TC_CR_ANY = 0x10;
constexpr FLONG TC_SF_X_YINDEP = 0x20;
constexpr FLONG TC_SA_DOUBLE = 0x40;
constexpr FLONG TC_SA_INTEGER = 0x80;
constexpr FLONG TC_SA_CONTIN = 0x100;
constexpr FLONG TC_IA_ABLE = 0x400;
constexpr FLONG TC_UA_ABLE = 0x800;
constexpr FLONG TC_SO_ABLE = 0x1000;
constexpr FLONG TC_VA_ABLE = 0x4000;

constexpr RWClassID kPostScriptBackEnd = 768;

// The flag the last EnablePDEV stored for DrvFontManagement without a surface.
std::atomic<int32_t> g_postScriptAvailable{0};

// Indexed by mix minus one. The sixteen values are all different, so RopToMix can search the same
// table backwards without ambiguity.
constexpr uint8_t kMixRops[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                  0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};

// Copies at most LF_FACESIZE - 1 characters. The cleared array supplies the terminator, also for a
// name that had to be cut.
void SetFace(LOGFONTW& font, const char16_t* face) {
  std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
  for (size_t i = 0; face[i] && i + 1 < LF_FACESIZE; ++i) font.lfFaceName[i] = face[i];
}

LOGFONTW MakeFont(LONG yResolution, BYTE pitchAndFamily, const char16_t* face) {
  LOGFONTW font{};
  // Ten points in device dots, rounded to the nearest: at 600 dpi (-6000 - 36) / 72 gives -83. The
  // minus sign asks for a character height rather than a cell height, and adding 36, half the
  // divisor, does the rounding because the division truncates toward zero.
  font.lfHeight = (-10 * yResolution - 36) / 72;
  font.lfWeight = 400;
  font.lfPitchAndFamily = pitchAndFamily;
  SetFace(font, face);
  return font;
}

}  // namespace

GRenderDevice::GRenderDevice(HANDLE printer, const RWWString& printerName,
                             const RWWString& driverName, const RWWString& portName,
                             int32_t identityValue)
    : printer_(printer), identityValue_(identityValue), formTable_(64) {
  SetNames(printerName, driverName, portName);
}

// The band bitmap goes while the band manager still exists; the manager is deleted after it.
GRenderDevice::~GRenderDevice() {
  ReleasePageObject();
  formTable_.clear();
  BandDeleteBitmap();
  DeleteBandManager(bands_);
  bands_ = nullptr;
}

void GRenderDevice::OnPark() { ReleasePageObject(); }

// The qualified port name call bypasses this class's own GetPortName, which would query the
// spooler. InvalidateCaches reads the same five values back out of an identity.
GPrinterIdentity* GRenderDevice::GetIdentity() {
  return new GPrinterIdentity(printer_, GetPrinterName(), GetDriverName(),
                              GDriverServices::GetPortName(), identityValue_);
}

// Asks the spooler again on each call while there is a printer handle, and falls back on the last
// name it got when the query fails. The result refers to a member that the next call may
// overwrite, so copy it if it has to last.
const RWWString& GRenderDevice::GetPortName() {
  if (!printer_) return spoolerPortName_;
  DWORD size = 0;
  auto block = zksvc::SpoolerBlock(
      [this](uint8_t* b, DWORD room, DWORD* needed) { return GetPrinterW(printer_, 2, b, room, needed); }, &size);
  // The size test keeps a short answer from being read as a full record. The port name points into
  // the block, so it is copied before the block is freed.
  if (block && size >= sizeof(PRINTER_INFO_2W)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.get());
    spoolerPortName_ = info->pPortName ? RWWString(info->pPortName) : RWWString();
  }
  return spoolerPortName_;
}

// Drops what belongs to the former printer or page. Without an identity, the handle, names and
// identity value stay as they are and only the cached state goes.
void GRenderDevice::InvalidateCaches(const GPrinterIdentity* identity) {
  GJobSettingsContext::InvalidateCaches(identity);
  ReleasePageObject();
  formEnabled_ = 0;
  formMask_ = 0xFFFFFFFFu;
  if (identity) {
    printer_ = identity->GetPrinterHandle();
    SetNames(identity->GetPrinterName(), identity->GetDriverName(), identity->GetPortName());
    identityValue_ = identity->GetValue();
  }
  // CheckAbort polls this surface, so a stale pointer here would be passed to the engine.
  pageSurface_ = nullptr;
  wholePageRaster_ = false;
  watermarkActive_ = false;
}

uint32_t GRenderDevice::GetServerHandle() { return record_ ? record_->serverHandle : 0; }

// An abort known to the job settings context wins; the engine is asked only when there is none and
// a page surface has been recorded.
int32_t GRenderDevice::CheckAbort() {
  if (const int32_t abort = GJobSettingsContext::CheckAbort()) return abort;
  return pageSurface_ ? EngCheckAbort(pageSurface_) : 0;
}

void GRenderDevice::TakeFinishedPath(GPathGraphic* path) { delete path; }

bool GRenderDevice::IsClosedFigure(int32_t argument) {
  // The render mode of the path-end escape: 2 is a closed figure.
  return (argument & 0xFFFF) == 2;
}

// ------------------------------------------------------------ guard and codes

uint16_t GRenderDevice::CheckCallState(int32_t kind) const {
  // The live members are gathered into a plain value, so the rules below depend on their arguments
  // alone and can be checked for any combination of states.
  return CheckCallState(kind, CallState{GetJobState(), surfaceState_, inPage_, betweenPages_,
                                        inBanding_, IsDocumentPending() != 0});
}

// Decides whether a call of this kind may come now: 0 lets it through, anything else is the code
// to report. It changes nothing, so callers can ask freely and must move the state on themselves.
uint16_t GRenderDevice::CheckCallState(int32_t kind, const CallState& state) {
  const int32_t s = state.document;
  const int32_t surface = state.surface;
  const bool p = state.inPage;
  const bool b = state.betweenPages;
  const bool n = state.inBanding;
  const bool d = state.documentPending;
  // After a failure only the calls that end the page, the document, the surface or the device
  // pass. They must, or the engine could not take the device down; all others get the failed code
  // rather than the wrong-state one.
  if (s == kStateFailed) {
    return kind == kCallDisablePDEV || kind == kCallDisableSurface || kind == kCallEndDoc ||
                   kind == kCallSendPage
               ? 0
               : kJobFailedCode;
  }
  bool passes = false;
  switch (kind) {
    case 1:
    case 2:
    case 4:
    case kCallEnablePDEV:
    case kCallRealizeBrush:
      passes = true;
      break;
    case kCallCompletePDEV:
      passes = s == kStateReady && surface == 0;
      break;
    case kCallDisablePDEV:
      passes = s == kStateReady && (surface == 0 || surface == 1);
      break;
    case kCallResetNew:
      passes = s == kStateReady && surface == 1;
      break;
    case kCallResetOld:
      // A device can hand over either when idle and without a surface, or inside a document
      // between two pages. During banding it cannot, as a page is still being drawn.
      passes = (s == kStateReady && surface == 1) || (s == kStateInDocument && b && !n);
      break;
    case kCallEnableSurface:
      passes = surface == 1 && (s == kStateReady || s == kStateInDocument);
      break;
    case kCallDisableSurface:
      passes = surface == 2 && (s == kStateReady || s == kStateLeftBehind);
      break;
    case kCallStartDoc:
      // The second case is the document that goes on after a ResetPDEV: EnableSurface has cleared
      // both page flags, and StartDoc comes again for a job already in progress.
      passes = (s == kStateReady && surface == 2) ||
               (s == kStateInDocument && surface == 2 && !b && !p);
      break;
    case kCallEndDoc:
      // A document whose start is still pending has had no page, so it may end whatever the page
      // flags say.
      passes = s == kStateInDocument && ((b && !n) || d);
      break;
    case kCallStartPage:
      passes = s == kStateInDocument && b;
      break;
    case kCallSendPage:
      passes = s == kStateInDocument && p && !n;
      break;
    case kCallStartBanding:
      passes = s == kStateInDocument && !n && (b || p);
      break;
    case kCallNextBand:
      passes = s == kStateInDocument && p && n;
      break;
    case kCallEscape:
      passes = s == kStateInDocument || (s == kStateReady && (surface == 1 || surface == 2));
      break;
    case kCallDraw:
      passes = s == kStateInDocument && p;
      break;
    // A kind without a rule is refused, so a new entry point needs a case here before it can work.
    default:
      break;
  }
  return passes ? 0 : kWrongCallState;
}

// Several codes can share one error, as 4 and 5 do, so the mapping cannot be reversed. Codes
// without a case become 31; code 7, for example, becomes 87.
uint32_t GRenderDevice::LastErrorForCode(uint16_t code) {
  switch (code) {
    case 0:
      return 0;
    case 2:
      return 112;
    case 3:
      return 8;
    case 4:
    case 5:
      return 1223;
    case 7:
      return 87;
    case 8:
      return 55;
    case 101:
      return 14;
    case 102:
      return 1001;
    case 103:
      return 1450;
    case 403:
      return 1906;
    default:
      return 31;
  }
}

uint32_t GRenderDevice::SetLastErrorFromCode(uint16_t code) {
  const uint32_t error = LastErrorForCode(code);
  // Success leaves the thread's last error alone, so an error the engine set earlier survives.
  if (error != 0) SetLastError(error);
  return error;
}

// Mixes run from 1 to 16: mix 7 reads entry 6 and gives 0x5A. Anything outside, 0 included, gives
// 0xF0, the same as mix 13.
uint8_t GRenderDevice::MixToRop(uint32_t mix) {
  return mix >= 1 && mix <= 16 ? kMixRops[mix - 1] : 0xF0;
}

// The inverse of MixToRop. When no entry matches it returns false and leaves the caller's mix
// untouched.
bool GRenderDevice::RopToMix(uint8_t rop, uint32_t& mix) {
  for (uint32_t i = 0; i < 16; ++i) {
    if (kMixRops[i] == rop) {
      mix = i + 1;
      return true;
    }
  }
  return false;
}

// The low byte of the mix is the foreground and the next one the background, and the result keeps
// that order. A mix of 0x0D07 gives 0x5A for the foreground and 0xF0 for the background, so
// 0xF05A. Short memory yields null, which the caller has to check.
GRasterOperation* GRenderDevice::RasterOperationFromMix(MIX mix) {
  const uint16_t foreground = MixToRop(mix & 0xFF);
  const uint16_t background = MixToRop((mix >> 8) & 0xFF);
  return new (std::nothrow)
      GRasterOperation(static_cast<uint16_t>(background << 8 | foreground), GRasterOperation::kMix);
}

// Without a palette the index is itself the colour and passes unchanged. With one, an index past
// its end becomes white instead of reading beyond the array.
uint32_t GRenderDevice::MapPaletteIndex(uint32_t index) const {
  if (palette_.empty()) return index;
  return index < palette_.size() ? palette_[index] : 0xFFFFFF;
}

int32_t GRenderDevice::PostScriptAvailable() { return g_postScriptAvailable.load(); }

void GRenderDevice::ResetFormCache() {
  // Only the contents of the buckets go; their number, set in the constructor, stays the same.
  for (auto& bucket : formTable_) bucket.clear();
  formEnabled_ = -1;
  formMask_ = 0xFFFFFFFFu;
  formDefining_ = 0;
  formValidated_ = 0;
  formOpen_ = false;
  formCounter_ = 1;
  rawValue_ = 0;
}

// Clearing the pointer makes repeated calls harmless, which matters because parking, cache
// invalidation, the end of a page and the destructor all come through here.
void GRenderDevice::ReleasePageObject() {
  if (pageObject_) MPersistentObject::Release(pageObject_);
  pageObject_ = nullptr;
  pageObjectUniq_ = 0;
}

// ------------------------------------------------------------ physical device

bool GRenderDevice::ReadGeometry() {
  // The resolution and paper the job's commands carry, found where they do.
  MPersistentObject* resolution = ResolutionSetting();
  xResolution_ = ValueOf(resolution, 323, 600);
  yResolution_ = ValueOf(resolution, 324, static_cast<int16_t>(xResolution_));
  // Both values are divisors in FillGdiInfo, so zero or less must not get through. A bad
  // horizontal value becomes 600, and a bad vertical one copies the horizontal, which has been
  // corrected by then.
  if (xResolution_ <= 0) xResolution_ = 600;
  if (yResolution_ <= 0) yResolution_ = xResolution_;
  std::unique_ptr<GMedia> medium(GetMediaForPaper(SettingValue(362, 260, GetDefaultPaperId())));
  // Without a medium the earlier paper measures stay, but the resolution has already been
  // replaced.
  if (!medium) return false;
  printable_ = SIZEL{medium->GetPrintableExtent()->x, medium->GetPrintableExtent()->y};
  offset_ = POINTL{medium->GetPrintableOrigin()->x, medium->GetPrintableOrigin()->y};
  physical_ = SIZEL{medium->GetPageSize()->x, medium->GetPageSize()->y};
  return printable_.cx > 0 && printable_.cy > 0;
}

// Builds the text flags from numbered capability options. The PostScript back end lists its
// options under another setting than the other back ends, while the option numbers are the same
// for both.
uint32_t GRenderDevice::TextCapabilities() {
  FLONG caps = Capability(126, 3) ? TC_VA_ABLE : 0;
  const uint32_t setting = GetBackEndClass() == kPostScriptBackEnd ? 128 : 127;
  static constexpr struct {
    uint32_t option;
    FLONG bit;
  } kOptions[] = {{14, TC_OP_CHARACTER}, {16, TC_OP_STROKE},   {15, TC_CP_STROKE},
                  {4, TC_CR_90},         {5, TC_CR_ANY},       {6, TC_SF_X_YINDEP},
                  {7, TC_SA_DOUBLE},     {8, TC_SA_INTEGER},   {9, TC_SA_CONTIN},
                  {11, TC_IA_ABLE},      {12, TC_UA_ABLE},     {13, TC_SO_ABLE}};
  for (const auto& option : kOptions) {
    if (Capability(setting, option.option)) caps |= option.bit;
  }
  return caps;
}

// Fills the record in place. It fails before writing to it when the configuration lacks key 112 or
// no usable paper is found; fields not set here keep what the caller put in them.
bool GRenderDevice::FillGdiInfo(GDIINFO& info) {
  GConfiguration* configuration = GetPrinterConfiguration();
  if (!configuration || !configuration->FindByKey(112)) return false;
  if (!ReadGeometry()) return false;
  const bool raster = UseRasterGraphics(false);
  // The job's colour setting decides, as it does for the back end: colour
  // jobs rasterise at 24 bits; monochrome ones at two levels unless the
  // flag word asks for grey levels; grey ones at 8 bits.
  const uint32_t flags = GetAppFlags();
  // Value 296 picks the kind of job: 1 is colour, 0 is grey, and any other value is monochrome,
  // which drops to two levels unless flag 0x80000 is set.
  const bool color = GetValue296() == 1;
  const bool twoLevel = (flags & 0x80000) == 0 && GetValue296() != 0;
  const bool twoColours = SettingValue(365, 518, 0) == 1 || GetTextBlack();

  info.ulVersion = kGdiInfoVersion & 0xFFFF;
  info.ulTechnology = DT_RASPRINTER;
  // Dots to whole millimetres: 4800 dots at 600 dpi give 4800 * 254 / 6000 = 203. The product is
  // formed in 64 bits so that a very long page cannot overflow it.
  info.ulHorzSize = static_cast<ULONG>(static_cast<int64_t>(printable_.cx) * 254 / (xResolution_ * 10));
  info.ulVertSize = static_cast<ULONG>(static_cast<int64_t>(printable_.cy) * 254 / (yResolution_ * 10));
  info.ulHorzRes = static_cast<ULONG>(printable_.cx);
  info.ulVertRes = static_cast<ULONG>(printable_.cy);
  info.cBitsPixel = color ? 24 : (flags & 0x80000) ? 8 : 1;
  info.cPlanes = 1;
  if (twoColours) {
    info.ulNumColors = 2;
  } else {
    const uint32_t bits = info.cBitsPixel * info.cPlanes;
    // The count is at least 256, and one whose low word is zero is lowered by one: 1 bit gives 2,
    // raised to 256, while 24 bits give 0x1000000, lowered to 0xFFFFFF. The 32-bit case is split
    // off because shifting a 32-bit one by 32 is undefined.
    uint32_t colors = bits >= 32 ? 0xFFFFFFFFu : (1u << bits);
    if (colors < 256) colors = 256;
    if ((colors & 0xFFFF) == 0) colors -= 1;
    info.ulNumColors = colors;
  }
  info.flRaster = 0;
  info.ulLogPixelsX = static_cast<ULONG>(xResolution_);
  info.ulLogPixelsY = static_cast<ULONG>(yResolution_);
  info.flTextCaps = TextCapabilities();
  info.ulDACRed = info.ulDACGreen = info.ulDACBlue = 0;
  info.ulAspectX = static_cast<ULONG>(xResolution_);
  info.ulAspectY = static_cast<ULONG>(yResolution_);
  // The diagonal of a square pixel, with 1.414 for the square root of two: 600 gives 848.
  info.ulAspectXY = static_cast<ULONG>(xResolution_ * 1414 / 1000);
  info.xStyleStep = 1;
  info.yStyleStep = 1;
  info.denStyleStep = xResolution_ / 25;
  info.ptlPhysOffset = offset_;
  info.szlPhysSize = physical_;
  info.ulDevicePelsDPI = 600;
  info.ulPrimaryOrder = 0;
  info.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  // These are the values for vector output. An empty palette makes MapPaletteIndex treat its
  // argument as a colour, and the raster branches below replace the format where needed.
  rasterFormat_ = BMF_24BPP;
  palette_.clear();
  // A vector device is finished here, so its palette register count and device colours stay as the
  // engine passed them in.
  if (!raster) {
    info.ulHTOutputFormat = 2;
    info.ulHTPatternSize = 5;
    return true;
  }
  uint32_t registers = 0;
  uint32_t colours = 0xFFFFFF;
  if (twoLevel && !color) {
    info.ulHTOutputFormat = 0;
    rasterFormat_ = BMF_1BPP;
    registers = colours = 2;
  } else if (!color) {
    // Grey jobs draw a byte a pixel: the engine greys each colour and
    // image by the job's own grey conversion (the palette carries it, see
    // SetBandGrays), which turns a vector page's colours and images grey
    // too, and the back ends take the bands' rows as they are.
    info.ulHTOutputFormat = 4;
    rasterFormat_ = BMF_8BPP;
    registers = colours = 256;
  } else {
    info.ulHTOutputFormat = 6;
    rasterFormat_ = BMF_24BPP;
  }
  info.ulHTPatternSize = 15;
  info.ulNumPalReg = registers;
  // For raster output this replaces the colour count worked out above, also when the job was found
  // to use two colours.
  info.ulNumColors = colours;
  info.ciDevice = COLORINFO{{6810, 3050, 0}, {2260, 6550, 0}, {1810, 500, 0},  {2000, 2450, 0},
                            {5210, 2100, 0}, {4750, 5100, 0}, {3324, 3474, 10000},
                            10000,           10000,           10000,
                            1422,            952,             787,
                            495,             324,             248};
  return true;
}

// Each test can only forbid: the printer's EMFEnable value, capability 751, flag 0x20, and last
// the job's own spooling choice, which has to be 1.
bool GRenderDevice::JournalingAllowed() {
  GOSFactory* factory = GetOSFactory();
  if (!factory || factory->GetPrinterDataDword(this, RWWString(u"EMFEnable"), 0) == 0) return false;
  bool exists = false;
  const bool option = Capability(751, 0, &exists);
  // A printer that does not have the capability at all is not held back by it; only one that has
  // it switched off is.
  if (exists && !option) return false;
  if (GetAppFlags() & 0x20) return false;
  return GetPrinterSettings() && GetPrinterSettings()->IsEmfSpooling() == 1;
}

// Returns false only when the palette of a vector device could not be made. A raster device
// succeeds even with a null palette.
bool GRenderDevice::FillDevInfo(DEVINFO& info, HPALETTE& palette) {
  const bool raster = UseRasterGraphics(false);
  if (raster) {
    info.flGraphicsCaps = GCAPS_HALFTONE | GCAPS_COLOR_DITHER | GCAPS_MONO_DITHER;
    if (wholePageRaster_) info.flGraphicsCaps |= GCAPS_DONTJOURNAL;
  } else {
    info.flGraphicsCaps = GCAPS_BEZIERS | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL |
                          GCAPS_HALFTONE | GCAPS_OPAQUERECT;
    if (!JournalingAllowed()) info.flGraphicsCaps |= GCAPS_DONTJOURNAL;
    if (GetAppFlags() & 0x4) info.flGraphicsCaps |= GCAPS_GEOMETRICWIDE;
  }
  info.lfDefaultFont = MakeFont(yResolution_, 0x31, u"Courier");
  info.lfAnsiVarFont = MakeFont(yResolution_, 0x22, u"Helvetica");
  info.lfAnsiFixFont = info.lfDefaultFont;
  info.cFonts = 0;
  palette = nullptr;
  if (!raster) {
    info.iDitherFormat = BMF_24BPP;
    info.cxDither = info.cyDither = 0;
    palette = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    info.hpalDefault = palette;
    return palette != nullptr;
  }
  info.iDitherFormat = rasterFormat_;
  info.cxDither = info.cyDither = 16;
  // The bands are drawn with the same palette.
  const ULONG* entries = nullptr;
  // This copy is what MapPaletteIndex looks colours up in, so it has to match the palette the
  // engine gets.
  const uint32_t count = GBandManager::DevicePalette(rasterFormat_, &entries);
  palette_.assign(entries, entries + count);
  palette = palette_.empty()
                ? EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0)
                : EngCreatePalette(PAL_INDEXED, GetPaletteCount(), palette_.data(), 0, 0, 0);
  // A raster palette that could not be made goes to the engine as null.
  info.hpalDefault = palette;
  SetBandGrays(palette);
  return true;
}

// Acts only on the 8-bit raster palette. It runs when the palette is made and again in StartPage
// once the document's start has gone out, because the grey conversion may have changed in between.
void GRenderDevice::SetBandGrays(HPALETTE palette) {
  if (palette && rasterFormat_ == BMF_8BPP && UseRasterGraphics(false)) {
    ZKEngSetPaletteGray(palette, &GetGrayConversion());
  }
}

int32_t GRenderDevice::EnablePDEV(DeviceRecord* record, const DEVMODEW* devmode,
                                  LPWSTR logicalAddress, ULONG patternCount, HSURF* patterns,
                                  ULONG gdiInfoSize, ULONG* gdiInfo, ULONG devInfoSize,
                                  DEVINFO* devInfo, HDEV, LPWSTR, HANDLE) {
  if (CheckCallState(kCallEnablePDEV) != 0) return 0;
  logicalAddress_ = logicalAddress ? RWWString(logicalAddress) : RWWString();
  SetNames(GetPrinterName(), GetDriverName(), logicalAddress_);
  record_ = record;
  if (!UseDevMode(reinterpret_cast<const uint8_t*>(devmode))) return 0;
  // Settings already held are kept unless bit 0 of the stale flags is set.
  if (!HeldCurrentSettings() || (GetStaleFlags() & 1)) SetCurrentSettings(nullptr);
  if (!GetCurrentSettings()) return 0;
  BeginJob();
  g_postScriptAvailable.store(GetBackEndClass() == kPostScriptBackEnd ? 1 : 0);
  ResetFormCache();
  ApplySettings(nullptr);
  wholePageRaster_ = (GetAppFlags() & 0x2000000) != 0;

  // The engine's buffers may be shorter than the records: only what fits
  // is written, and what the engine put in the rest of GDIINFO stays.
  GDIINFO gdi{};
  const size_t gdiBytes = gdiInfo ? std::min<size_t>(gdiInfoSize, sizeof gdi) : 0;
  // The engine's own values are loaded first, so that copying the record back does not wipe the
  // fields FillGdiInfo leaves alone.
  if (gdiBytes) std::memcpy(&gdi, gdiInfo, gdiBytes);
  if (!FillGdiInfo(gdi)) return 0;
  DEVINFO dev{};
  HPALETTE palette = nullptr;
  if (!FillDevInfo(dev, palette) && !UseRasterGraphics(false)) return 0;
  if (gdiBytes) std::memcpy(gdiInfo, &gdi, gdiBytes);
  if (devInfo) std::memcpy(devInfo, &dev, std::min<size_t>(devInfoSize, sizeof dev));
  // StartPage needs this handle to set the greys again.
  if (record) record->palette = palette;
  if (patterns) std::fill(patterns, patterns + patternCount, nullptr);
  // Surface state 0 with a ready job is the one combination CompletePDEV accepts.
  surfaceState_ = 0;
  SetJobState(kStateReady);
  return 1;
}

void GRenderDevice::CompletePDEV(HDEV engineDevice) {
  if (CheckCallState(kCallCompletePDEV) != 0) return;
  surfaceState_ = 1;
  // EnableSurface ties the new surface to this handle, so this call has to come before it.
  engineDevice_ = engineDevice;
}

uint16_t GRenderDevice::DisablePDEV() {
  if (const uint16_t code = CheckCallState(kCallDisablePDEV)) return code;
  BeginJob();
  ResetFormCache();
  formEnabled_ = -1;
  SetJobState(kStateNone);
  return 0;
}

// Called on the device that carries the job, with the newly enabled one as argument. The two trade
// settings, records and surface, so that this object continues under the engine's new device and
// the other is left to be torn down as the old one.
BOOL GRenderDevice::ResetPDEV(GRenderDevice* fresh) {
  if (!fresh || CheckCallState(kCallResetOld) != 0 || fresh->CheckCallState(kCallResetNew) != 0) {
    return FALSE;
  }
  const bool inDocument = GetJobState() == kStateInDocument;
  // The continuing device takes the new device mode's settings; the one left
  // behind keeps the old ones.
  MPersistentObject* mine = GetCurrentSettings();
  MPersistentObject* theirs = fresh->GetCurrentSettings();
  if (!mine || !theirs) return FALSE;
  // Both copies are taken before either device is changed, so neither is made from settings
  // already replaced.
  MPersistentObject* myCopy = mine->DeepCopy();
  MPersistentObject* theirCopy = theirs->DeepCopy();
  SetCurrentSettings(theirCopy);
  fresh->SetCurrentSettings(myCopy);
  if (!ReadGeometry()) return FALSE;
  fresh->ReadGeometry();

  // The old surface goes to the device left behind, whose DisableSurface will delete it. This
  // device gets a new one from its next EnableSurface.
  fresh->surface_ = surface_;
  surface_ = nullptr;
  engineDevice_ = fresh->engineDevice_;
  rasterFormat_ = fresh->rasterFormat_;
  palette_ = fresh->palette_;

  // The record the engine keeps (the new one) names the device of the job.
  DeviceRecord* mineRecord = record_;
  DeviceRecord* freshRecord = fresh->record_;
  if (mineRecord && freshRecord) {
    // Contents and pointers are both exchanged. If the old record named device A and the new one
    // B, the new record now names A and A holds the new record, so each device and its record
    // still point at each other.
    std::swap(mineRecord->serverHandle, freshRecord->serverHandle);
    std::swap(mineRecord->device, freshRecord->device);
  }
  record_ = freshRecord;
  fresh->record_ = mineRecord;

  surfaceState_ = 1;
  if (inDocument) {
    fresh->SetJobState(kStateLeftBehind);
    // Left behind with surface state 2, the other device can pass DisableSurface, which makes it
    // ready with state 0, and then DisablePDEV.
    fresh->surfaceState_ = 2;
  } else {
    fresh->SetJobState(kStateReady);
    fresh->surfaceState_ = 0;
  }

  // The settings are read again without losing the document in progress.
  const int32_t state = GetJobState();
  const int32_t pending = IsDocumentPending();
  const int32_t open = IsDocumentOpen();
  BeginJob();
  SetJobState(state);
  SetDocumentPending(pending);
  SetDocumentOpen(open);
  CarrySettings(*this, *fresh);
  // The engine's old device is now the object left behind: its fonts join
  // the cache of the device that carries the job, and the registry forgets
  // the one left behind.
  if (GFontCache* left = fresh->GetFontCache(); left && GetFontCache()) left->MoveInto(*GetFontCache());
  return TRUE;
}

HSURF GRenderDevice::EnableSurface() {
  if (CheckCallState(kCallEnableSurface) != 0) return nullptr;
  const bool raster = UseRasterGraphics(false);
  FLONG hooks = raster ? (HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT |
                          HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_COPYBITS)
                       : (HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH |
                          HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS);
  hooks |= HOOK_STRETCHBLTROP;
  const ULONG format = raster ? rasterFormat_ : BMF_24BPP;
  // The record doubles as the surface's device handle. The surface covers only the printable area,
  // not the whole sheet.
  HSURF surface = EngCreateDeviceSurface(static_cast<DHSURF>(record_), printable_, format);
  if (!surface) return nullptr;
  surface_ = surface;
  // With both flags clear, a document carried over by ResetPDEV gets through StartDoc's check.
  betweenPages_ = false;
  inPage_ = false;
  surfaceState_ = 2;
  EngAssociateSurface(surface, engineDevice_, hooks);
  // The manager is made once and kept for later surfaces, until the destructor deletes it.
  if (raster && !bands_) bands_ = MakeBandManager(this);
  BandSetUp();
  if (bandingSurface_) EngMarkBandingSurface(surface);
  return surface;
}

void GRenderDevice::DisableSurface() {
  if (CheckCallState(kCallDisableSurface) != 0 || !surface_) return;
  EngDeleteSurface(surface_);
  surface_ = nullptr;
  // A device left behind goes back to 0, as its job has moved on. Any other returns to 1 and may
  // be given a new surface.
  surfaceState_ = GetJobState() == kStateLeftBehind ? 0 : 1;
  SetJobState(kStateReady);
  if (UseRasterGraphics(false)) BandDeleteBitmap();
}

// ------------------------------------------------------------ documents and pages

BOOL GRenderDevice::StartDoc(SURFOBJ*, LPWSTR, DWORD) { return FALSE; }
BOOL GRenderDevice::EndDoc(SURFOBJ*, FLONG) { return FALSE; }
BOOL GRenderDevice::SendPage(SURFOBJ*) { return FALSE; }
ULONG GRenderDevice::Escape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return 0; }
ULONG GRenderDevice::DrawEscape(SURFOBJ*, ULONG, ULONG, PVOID) { return 0; }
BOOL GRenderDevice::StartBanding(SURFOBJ*, POINTL*) { return FALSE; }
BOOL GRenderDevice::NextBand(SURFOBJ*, POINTL*) { return FALSE; }

BOOL GRenderDevice::StartDoc(LPWSTR docName, DWORD jobId) {
  if (CheckCallState(kCallStartDoc) != 0) return FALSE;
  // Only a new document is set up here. One that continues after a reset keeps its name, job
  // number and open state, and just has its page flags and counters set again.
  if (GetJobState() != kStateInDocument) {
    if (GOSFactory* factory = GetOSFactory()) {
      // The restored list belongs to this scope and is freed right after the fonts have been
      // synchronised.
      std::unique_ptr<MPersistentObject> added(
          factory->RestoreObject(this, RWWString(u"AddedFonts"), 0));
      if (auto* fonts = dynamic_cast<GDeviceFontListComposite*>(added.get())) {
        SyncAddedFonts(fonts);
      }
    }
    BeginDocument(docName && *docName ? RWWString(docName) : RWWString(u"Untitled"),
                  logicalAddress_);
    // Raw data an earlier document left unsent (it ended without a page,
    // or failed) is not this document's.
    if (passThrough_) passThrough_->Buffer().Discard();
    SetDocumentOpen(0);
    jobId_ = jobId;
  }
  SetJobState(kStateInDocument);
  // StartPage requires this flag, so no page can begin without a StartDoc.
  betweenPages_ = true;
  inPage_ = false;
  inBanding_ = false;
  ClearDocumentCounters();
  return TRUE;
}

BOOL GRenderDevice::StartPage(SURFOBJ* surface) {
  // Recorded before the check, so CheckAbort asks about this surface even when the page is
  // refused.
  pageSurface_ = surface;
  if (CheckCallState(kCallStartPage) != 0) return FALSE;
  uint16_t code = 0;
  // The document's start is held back until its first page, or raw data, needs it, and must
  // precede the page's own start. If it fails, the page start is not sent.
  if (IsDocumentPending()) {
    code = SendPendingDocumentStart();
    // The document's start settles the job's grey conversion.
    if (record_) SetBandGrays(record_->palette);
  }
  if (code == 0) code = SendAndCheck(MakePageStart());
  BOOL result = TRUE;
  if (code != 0) {
    SetLastErrorFromCode(code);
    SetJobState(kStateFailed);
    result = FALSE;
  } else {
    betweenPages_ = false;
    inPage_ = true;
  }
  // The bands are started for a raster job even when the page start failed. Their own failure
  // counts only if the page had begun, since otherwise the job has already failed.
  if (UseRasterGraphics(false) && !BandStartPage() && result) {
    // The engine's error stays the last one.
    SetJobState(kStateFailed);
    result = FALSE;
  }
  return result;
}

BOOL GRenderDevice::SendPage() {
  if (CheckCallState(kCallSendPage) != 0) return FALSE;
  // The bands must be finished before the page end is sent, as they still add to the page.
  if (UseRasterGraphics(false)) BandFinishPage();
  // Text still kept has no band left to go over.
  ReleaseHeldText(INT64_MAX);
  const uint16_t code =
      GetJobState() == kStateFailed ? kJobFailedCode : SendAndCheck(MakePageEnd());
  ReleasePageObject();
  inPage_ = false;
  betweenPages_ = true;
  if (code == 0) return TRUE;
  SetLastErrorFromCode(code);
  SetJobState(kStateFailed);
  return FALSE;
}

BOOL GRenderDevice::EndDoc(FLONG flags) {
  // Tested before the call check, so a document without pages ends quietly and sends neither an
  // end nor an abort command.
  if (IsDocumentPending()) {
    // No page was started: nothing reaches the printer.
    SetJobState(kStateReady);
    betweenPages_ = false;
    SetDocumentPending(0);
    return TRUE;
  }
  const bool abort = (flags & ED_ABORTDOC) != 0;
  BOOL result = TRUE;
  // An abort in mid-page ends the page first. That sets the between-pages flag, without which the
  // check on the next line would refuse to end the document.
  if (abort && inPage_ && GetJobState() != kStateFailed) result = SendPage();
  if (CheckCallState(kCallEndDoc) != 0 || GetJobState() == kStateFailed) return result;
  // The cast gives both branches one pointer type, which the conditional operator needs.
  GCommand* command = abort ? static_cast<GCommand*>(new GJobAbort(0)) : MakeDocumentEnd();
  const uint16_t code = SendAndCheck(command);
  if (code != 0) {
    SetLastErrorFromCode(code);
    result = FALSE;
  } else {
    SetJobState(kStateReady);
    betweenPages_ = false;
  }
  ReleaseFonts();
  return result;
}
