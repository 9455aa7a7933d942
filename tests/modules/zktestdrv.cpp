// A rendering library for the engine host tests: it records every entry
// point the host calls, fails where it is told to, and draws on an engine
// bitmap with the engine's own functions so that routing can be seen in
// the pixels. Built against the framework's headers; the engine services
// come from the program that loads it.
#include "zktestdrv.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/spooler/winspool.h"

namespace {

// Plays a printer driver whose behaviour is set through one control block that also records what
// the engine passes in. DrvEnableDriver hands out the function table; EnablePDEV then makes a
// Pdev, CompletePDEV gives it the engine's handle and EnableSurface makes the surface that needs
// that handle. Drawing entries log themselves and, on a bitmap surface, pass the call on to the
// matching Eng function, text excepted. Document and page entries write short markers into the
// print job, so order shows in the log, in the job data and in the pixels.
ZkTestDriverControl g_control = [] {
  // Whatever is not set below starts at zero: a device surface, no banding and the full table.
  // failIndex can't stay zero, because 0 is the index of DrvEnablePDEV.
  ZkTestDriverControl c{};
  c.failIndex = INDEX_LAST;
  c.drawResult = TRUE;
  c.format = BMF_24BPP;
  c.width = 200;
  c.height = 300;
  c.hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_FILLPATH | HOOK_STROKEPATH | HOOK_PAINT |
            HOOK_COPYBITS | HOOK_TEXTOUT;
  return c;
}();

// State of one device, made in EnablePDEV and freed in DisablePDEV. The engine holds it as an
// opaque DHPDEV, and entries that get only a surface reach it through the surface's dhpdev.
struct Pdev {
  HDEV hdev;
  HANDLE printer;
  HSURF surface;
  HPALETTE palette;
  LONG band;  // 0 before the first band
};

// The device made last, not owned through this pointer; StartDoc compares a surface's device with
// it.
Pdev* g_pdev = nullptr;

void Log(const char* what) {
  const size_t n = std::strlen(what);
  // An entry needs its text, the ';' and the closing zero. One that doesn't fit is dropped whole,
  // so the log never ends in half a name, though a shorter entry may still fit later.
  if (g_control.logLength + n + 1 >= sizeof g_control.log) return;
  std::memcpy(g_control.log + g_control.logLength, what, n);
  g_control.logLength += n;
  g_control.log[g_control.logLength++] = ';';
  g_control.log[g_control.logLength] = 0;
}

// Holds a single index, so one kind of entry point can fail at a time.
bool Fails(ULONG index) { return g_control.failIndex == index; }

// Into the job of the surface's own device.
void Write(SURFOBJ* so, const char* text) {
  DWORD written = 0;
  EngWritePrinter(static_cast<Pdev*>(so->dhpdev)->printer, const_cast<char*>(text), static_cast<DWORD>(std::strlen(text)), &written);
}

// Null for a device surface makes the drawing entries skip their Eng call and only log and answer.
SURFOBJ* Bitmap(SURFOBJ* so) { return g_control.bitmapSurface ? so : nullptr; }

DHPDEV EnablePDEV(DEVMODEW* devmode, LPWSTR, ULONG, HSURF*, ULONG capsSize, ULONG* caps,
                  ULONG devInfoSize, DEVINFO* devInfo, HDEV, LPWSTR, HANDLE printer) {
  Log("EnablePDEV");
  g_control.capsSize = capsSize;
  g_control.devInfoSize = devInfoSize;
  g_control.printer = printer;
  g_control.devmodeBytes = 0;
  if (devmode) {
    auto* b = reinterpret_cast<const BYTE*>(devmode);
    // Reads dmSize at offset 68 and dmDriverExtra at offset 70, both little-endian, and adds them:
    // bytes DC 00 10 00 give 220 + 16 = 236.
    g_control.devmodeBytes = (b[68] | (b[69] << 8)) + (b[70] | (b[71] << 8));
  }
  // Fails only after the arguments are recorded and before the palette exists, so nothing has to
  // be released.
  if (Fails(INDEX_DrvEnablePDEV)) return nullptr;
  GDIINFO gi{};
  gi.ulVersion = 0x5000;
  gi.ulTechnology = DT_RASPRINTER;
  gi.ulHorzRes = static_cast<ULONG>(g_control.width);
  gi.ulVertRes = static_cast<ULONG>(g_control.height);
  gi.ulLogPixelsX = gi.ulLogPixelsY = 300;
  gi.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  DEVINFO di{};
  di.flGraphicsCaps = GCAPS_BEZIERS | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL;
  di.iDitherFormat = g_control.format;
  if (g_control.format == BMF_8BPP) {
    ULONG grey[256];
    // Each index is its own grey level, 128 becoming 0x808080; EnableSurface relies on this when
    // it erases to 255 for white.
    for (ULONG i = 0; i < 256; ++i) grey[i] = i * 0x010101;
    di.hpalDefault = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
  } else if (g_control.format == BMF_1BPP) {
    ULONG mono[2] = {0x000000, 0xFFFFFF};
    di.hpalDefault = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
  } else {
    di.hpalDefault = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  }
  // Only as much as the engine's buffers hold.
  std::memcpy(caps, &gi, capsSize < sizeof gi ? capsSize : sizeof gi);
  std::memcpy(devInfo, &di, devInfoSize < sizeof di ? devInfoSize : sizeof di);
  g_control.palette = di.hpalDefault;
  // hdev and surface stay null until CompletePDEV and EnableSurface fill them.
  g_pdev = new Pdev{nullptr, printer, nullptr, di.hpalDefault, 0};
  return g_pdev;
}

void CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  Log("CompletePDEV");
  // Has to happen before EnableSurface, which associates the new surface with this handle.
  static_cast<Pdev*>(dhpdev)->hdev = hdev;
}

void DisablePDEV(DHPDEV dhpdev) {
  Log("DisablePDEV");
  auto* p = static_cast<Pdev*>(dhpdev);
  EngDeletePalette(p->palette);
  // With two devices alive, removing the older one must leave the pointer to the newer one in
  // place.
  if (g_pdev == p) g_pdev = nullptr;
  delete p;
}

BOOL ResetPDEV(DHPDEV, DHPDEV) {
  Log("ResetPDEV");
  return Fails(INDEX_DrvResetPDEV) ? FALSE : TRUE;
}

HSURF EnableSurface(DHPDEV dhpdev) {
  Log("EnableSurface");
  if (Fails(INDEX_DrvEnableSurface)) return nullptr;
  auto* p = static_cast<Pdev*>(dhpdev);
  const SIZEL size{g_control.width, g_control.height};
  if (g_control.bitmapSurface) {
    p->surface = EngCreateBitmap(size, 0, g_control.format, BMF_TOPDOWN, nullptr);
    if (SURFOBJ* so = EngLockSurface(p->surface)) {
      RECTL all{0, 0, size.cx, size.cy};
      // White in each format: index 255 of the grey palette, index 1 of the two-colour one,
      // otherwise the direct colour 0xFFFFFF.
      EngEraseSurface(so, &all, g_control.format == BMF_8BPP ? 255 : g_control.format == BMF_1BPP ? 1 : 0xFFFFFF);
      EngUnlockSurface(so);
    }
  } else {
    p->surface = EngCreateDeviceSurface(p, size, g_control.format);
  }
  // The engine routes to this library only the drawing calls whose HOOK_ flag is set here and does
  // the others itself, so changing hooks changes which names reach the log.
  EngAssociateSurface(p->surface, p->hdev, g_control.hooks);
  if (g_control.bandHeight > 0) EngMarkBandingSurface(p->surface);
  g_control.surface = p->surface;
  return p->surface;
}

void DisableSurface(DHPDEV dhpdev) {
  Log("DisableSurface");
  auto* p = static_cast<Pdev*>(dhpdev);
  EngDeleteSurface(p->surface);
  p->surface = nullptr;
}

BOOL StartDoc(SURFOBJ* so, LPWSTR, DWORD job) {
  Log("StartDoc");
  g_control.jobId = job;
  // True only for a surface of the device made last; an older device that is still alive gives
  // false.
  g_control.startDocOnDevice = so && so->dhpdev == g_pdev;
  return Fails(INDEX_DrvStartDoc) ? FALSE : TRUE;
}

BOOL StartPage(SURFOBJ* so) {
  Log("StartPage");
  if (Fails(INDEX_DrvStartPage)) return FALSE;
  // SendPage writes the closing brace and EndDoc the end mark, so a one-page job carries the
  // markers PAGE{, } and END in this order.
  Write(so, "PAGE{");
  return TRUE;
}

BOOL SendPage(SURFOBJ* so) {
  Log("SendPage");
  if (Fails(INDEX_DrvSendPage)) return FALSE;
  Write(so, "}");
  // The spooler's page ends after the brace is written, so that the brace still belongs to this
  // page.
  return EndPagePrinter(static_cast<Pdev*>(so->dhpdev)->printer);
}

BOOL EndDoc(SURFOBJ* so, FLONG flags) {
  Log(flags & ED_ABORTDOC ? "EndDoc(abort)" : "EndDoc");
  if (Fails(INDEX_DrvEndDoc)) return FALSE;
  Write(so, flags & ED_ABORTDOC ? "ABORT" : "END");
  return TRUE;
}

// Hands out the next band's origin, or ends the page. With height 300 and bandHeight 128 the tops
// are 0, 128 and 256; the next, 384, is past the page and gives (-1,-1). It needs a bandHeight
// above 0, or top stays 0 and the end is never reached.
void Band(SURFOBJ* so, POINTL* origin) {
  Pdev* p = static_cast<Pdev*>(so->dhpdev);
  const LONG top = p->band * g_control.bandHeight;
  if (top >= g_control.height && !g_control.endlessBands) {
    *origin = POINTL{-1, -1};
    // Back to the first band for the next page. The page is sent from here, since the origin
    // (-1,-1) tells the engine that no band is left.
    p->band = 0;
    SendPage(so);
    return;
  }
  *origin = POINTL{0, top};
  ++p->band;
  // The last band is not cut at the page's height: in the example above it is told as 256 to 384.
  if (g_control.tellRows) ZKEngSetBandRows(p->surface, top, top + g_control.bandHeight);
  // With bandHeight 100 and textRows 20, the second band passes 100 and 220, so strings reach into
  // the rows of the band below.
  if (g_control.textRows > 0) ZKEngSetBandTextRows(p->surface, top, top + g_control.bandHeight + g_control.textRows);
}

BOOL StartBanding(SURFOBJ* so, POINTL* origin) {
  Log("StartBanding");
  // Starts at the top even if an earlier page was left in the middle of its bands.
  static_cast<Pdev*>(so->dhpdev)->band = 0;
  Band(so, origin);
  return TRUE;
}

BOOL NextBand(SURFOBJ* so, POINTL* origin) {
  Log("NextBand");
  Band(so, origin);
  return TRUE;
}

BOOL FillPath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* org, MIX mix, FLONG mode) {
  RECTFX b;
  PATHOBJ_vGetBounds(po, &b);
  char text[64];
  // Path bounds are 28.4 fixed point, and the shift drops the fraction: 168 stands for 10.5 and is
  // logged as 10.
  std::snprintf(text, sizeof text, "FillPath(%d,%d)", b.xLeft >> 4, b.yTop >> 4);
  Log(text);
  // A refused fill draws nothing.
  if (Fails(INDEX_DrvFillPath)) return FALSE;
  if (SURFOBJ* bm = Bitmap(so)) EngFillPath(bm, po, co, bo, org, mix, mode);
  // drawResult sets only the answer; on a bitmap surface the drawing has been done even when this
  // is FALSE.
  return g_control.drawResult;
}

BOOL StrokePath(SURFOBJ* so, PATHOBJ* po, CLIPOBJ* co, XFORMOBJ* xo, BRUSHOBJ* bo, POINTL* org,
                LINEATTRS* la, MIX mix) {
  Log("StrokePath");
  // A refused stroke draws nothing.
  if (Fails(INDEX_DrvStrokePath)) return FALSE;
  if (SURFOBJ* bm = Bitmap(so)) EngStrokePath(bm, po, co, xo, bo, org, la, mix);
  return g_control.drawResult;
}

BOOL Paint(SURFOBJ* so, CLIPOBJ* co, BRUSHOBJ* bo, POINTL* org, MIX mix) {
  Log("Paint");
  // 0xFFFFFFFF marks a brush without a solid colour. Asking for its realization can call
  // RealizeBrush below, and if that yields nothing the paint is refused before any pixel changes.
  if (bo && bo->iSolidColor == 0xFFFFFFFF && !BRUSHOBJ_pvGetRbrush(bo)) return FALSE;
  if (SURFOBJ* bm = Bitmap(so)) EngPaint(bm, co, bo, org, mix);
  return g_control.drawResult;
}

BOOL BitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xo, RECTL* rect,
            POINTL* sp, POINTL* mp, BRUSHOBJ* bo, POINTL* org, ROP4 rop) {
  char text[64];
  // Four hex digits show both halves of the ROP4; a plain source copy is logged as BitBlt(CCCC).
  std::snprintf(text, sizeof text, "BitBlt(%04X)", rop);
  Log(text);
  if (SURFOBJ* bm = Bitmap(dst)) EngBitBlt(bm, src, mask, co, xo, rect, sp, mp, bo, org, rop);
  return g_control.drawResult;
}

BOOL CopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* co, XLATEOBJ* xo, RECTL* rect, POINTL* sp) {
  Log("CopyBits");
  if (SURFOBJ* bm = Bitmap(dst)) EngCopyBits(bm, src, co, xo, rect, sp);
  return g_control.drawResult;
}

BOOL StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* co, XLATEOBJ* xo,
                COLORADJUSTMENT* ca, POINTL* ht, RECTL* d, RECTL* s, POINTL* mp, ULONG mode) {
  Log("StretchBlt");
  if (SURFOBJ* bm = Bitmap(dst)) EngStretchBlt(bm, src, mask, co, xo, ca, ht, d, s, mp, mode);
  return g_control.drawResult;
}

// Text is only logged, never drawn, so strings leave no trace in the pixels even on a bitmap
// surface.
BOOL TextOut(SURFOBJ* so, STROBJ* str, FONTOBJ* font, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
             POINTL*, MIX) {
  ULONG count = 0;
  GLYPHPOS* glyphs = nullptr;
  STROBJ_vEnumStart(str);
  // Called once, so the count and positions are those of the first batch the engine hands over.
  STROBJ_bEnum(str, &count, &glyphs);
  char text[64];
  std::snprintf(text, sizeof text, "TextOut(%u,%d)", count, glyphs ? static_cast<int>(glyphs[0].ptl.y) : -1);
  Log(text);
  if (g_control.textRows > 0) Log(("Call(" + std::to_string(ZKEngReplayedCall(static_cast<Pdev*>(so->dhpdev)->surface)) + ")").c_str());
  // A font of the engine: where each glyph goes.
  if (font && (font->flFontType & TRUETYPE_FONTTYPE)) {
    // Glyphs at x 10, 20 and 30 are logged as Glyphs(10,20,30).
    std::string xs = "Glyphs(";
    for (ULONG i = 0; i < count; ++i) xs += std::to_string(glyphs[i].ptl.x) + (i + 1 < count ? "," : ")");
    Log(xs.c_str());
  }
  return g_control.drawResult;
}

void DestroyFont(FONTOBJ* font) {
  char text[64];
  std::snprintf(text, sizeof text, "DestroyFont(%s)", font && font->iUniq ? "font" : "none");
  Log(text);
}

BOOL RealizeBrush(BRUSHOBJ* bo, SURFOBJ*, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* xo, ULONG hatch) {
  char text[64];
  std::snprintf(text, sizeof text, "RealizeBrush(%u,%u)", hatch, xo ? xo->cEntries : 0);
  Log(text);
  // Without a pattern the brush is refused and nothing is allocated. The 16 bytes are left
  // unfilled, as Paint only checks that the pointer is not null.
  return pattern && BRUSHOBJ_pvAllocRbrush(bo, 16) ? TRUE : FALSE;
}

// Escape 10 carries data the device takes at once (answers its size);
// the others only set a state (answer 0).
ULONG Escape(SURFOBJ*, ULONG code, ULONG size, PVOID, ULONG, PVOID) {
  char text[32];
  std::snprintf(text, sizeof text, "Escape(%u)", code);
  Log(text);
  return code == 10 ? size : 0;
}

ULONG DrawEscape(SURFOBJ*, ULONG code, CLIPOBJ*, RECTL*, ULONG size, PVOID) {
  char text[40];
  std::snprintf(text, sizeof text, "DrawEscape(%u,%u)", code, size);
  Log(text);
  return 1;
}

template <class F>
PFN Fn(F f) {
  // The cast drops the signature, so the compiler can't notice a parameter list that no longer
  // matches its table index.
  return reinterpret_cast<PFN>(f);
}

DRVFN g_table[] = {
    {INDEX_DrvEnablePDEV, Fn(EnablePDEV)},     {INDEX_DrvCompletePDEV, Fn(CompletePDEV)},
    {INDEX_DrvResetPDEV, Fn(ResetPDEV)},
    {INDEX_DrvDisablePDEV, Fn(DisablePDEV)},   {INDEX_DrvEnableSurface, Fn(EnableSurface)},
    {INDEX_DrvDisableSurface, Fn(DisableSurface)}, {INDEX_DrvStartDoc, Fn(StartDoc)},
    {INDEX_DrvEndDoc, Fn(EndDoc)},             {INDEX_DrvStartPage, Fn(StartPage)},
    {INDEX_DrvStartBanding, Fn(StartBanding)}, {INDEX_DrvNextBand, Fn(NextBand)},
    {INDEX_DrvFillPath, Fn(FillPath)},         {INDEX_DrvStrokePath, Fn(StrokePath)},
    {INDEX_DrvPaint, Fn(Paint)},               {INDEX_DrvBitBlt, Fn(BitBlt)},
    {INDEX_DrvCopyBits, Fn(CopyBits)},         {INDEX_DrvStretchBlt, Fn(StretchBlt)},
    {INDEX_DrvTextOut, Fn(TextOut)},           {INDEX_DrvRealizeBrush, Fn(RealizeBrush)},
    {0x7FFFFFFF, Fn(TextOut)},  // an index the engine does not know is passed over
    {INDEX_DrvDestroyFont, Fn(DestroyFont)},
    {INDEX_DrvEscape, Fn(Escape)},             {INDEX_DrvDrawEscape, Fn(DrawEscape)},
    {INDEX_DrvSendPage, Fn(SendPage)},  // last, so that it can be left out
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZkTestDriverControl* ZkTestDriverState() { return &g_control; }

__attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG version, ULONG size, DRVENABLEDATA* data) {
  Log("EnableDriver");
  // The size is checked before data is written. The call is already in the log, so a refused one
  // shows up as well.
  if (g_control.failEnableDriver || version < DDI_DRIVER_VERSION_NT4 || size < sizeof *data) return FALSE;
  data->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  data->pdrvfn = g_table;
  // The table has 24 entries; dropping the last leaves 23.
  data->c = sizeof g_table / sizeof g_table[0] - (g_control.missingSendPage ? 1 : 0);
  // The pointer still leads to the real 24 entries, so a host has to refuse the count before it
  // walks the table.
  if (g_control.malformedTable) data->c = 100000;
  return TRUE;
}

__attribute__((visibility("default"))) void DrvDisableDriver() { Log("DisableDriver"); }

}
