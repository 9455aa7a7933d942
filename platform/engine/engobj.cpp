// Engine objects: the table of live objects, surfaces, palettes, clips,
// paths, brushes, colour translations, transforms, and the small services.
#include "platform/engine/engobj.h"
#include "platform/engine/engraster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>
#include <utility>

#include "platform/spooler/winspool.h"
#include "platform/win/winerror.h"
#include "rw/checked.h"
#include "rw/rwerr.h"

namespace zkeng {

namespace {

// Keeps the kind beside the untyped record, so that Lookup can refuse a handle of another kind
// before the pointer is cast back to a type.
struct Entry {
  Kind kind;
  void* record;
};

// One mutex guards the three maps, but not the records they point to: a record found by Lookup is
// used after the lock is gone, so its owner must not delete it meanwhile.
struct ObjectTable {
  std::mutex mutex;
  // The key is the pointer a driver holds: the record itself for surfaces and palettes, the
  // address of the embedded public struct for clips, paths, brushes, translations and transforms.
  std::unordered_map<const void*, Entry> entries;
  std::unordered_map<HDEV, DHPDEV> devices;
  std::unordered_map<const void*, bool> aborts;
};

ObjectTable& Objects() {
  static ObjectTable* table = new ObjectTable;  // lives to the end: objects may outlive statics
  return *table;
}

std::atomic<ULONG> g_uniq{1};

ULONG NextUniq() {
  ULONG u = g_uniq.fetch_add(1);
  // After the counter wraps, fetch_add hands back 0 once; that value is skipped.
  if (u == 0) u = g_uniq.fetch_add(1);
  return u;
}

}  // namespace

void MarkChanged(SURFOBJ* so) {
  if (so) so->iUniq = NextUniq();
}

namespace {

// The most a driver may ask for in one allocation or one point list.
constexpr size_t kMaxBytes = size_t{1} << 30;
constexpr ULONG kMaxPoints = 1u << 24;
constexpr LONG kMaxSide = 1 << 18;

}  // namespace

// Takes no ownership; a second registration of the same address replaces the first.
void Register(Kind kind, const void* handle, void* record) {
  ObjectTable& t = Objects();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.entries[handle] = Entry{kind, record};
}

void Unregister(const void* handle) {
  ObjectTable& t = Objects();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.entries.erase(handle);
  // A later allocation may get the same address, and would otherwise inherit the old surface's
  // abort flag.
  t.aborts.erase(handle);
}

// The handle is compared as a key and not dereferenced, so a stale pointer may be asked about.
// Null, an unknown handle and one of another kind all give null.
void* Lookup(Kind kind, const void* handle) {
  if (!handle) return nullptr;
  ObjectTable& t = Objects();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(handle);
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.record;
}

ZKEngSurface* FindSurfaceObject(const SURFOBJ* so) {
  if (!so) return nullptr;
  ZKEngSurface* s = FindSurface(so->hsurf);
  // A copy of a SURFOBJ carries the same hsurf but lies at another address, so the address is
  // compared too and the copy is refused.
  return s && &s->so == so ? s : nullptr;
}

// Compares squared distances over red, green and blue, ignoring the top byte. The strict
// comparison gives a tie to the lowest index, and an empty palette gives 0. With entries 0x000000
// and 0xFFFFFF, colour 0x808080 is 3*128*128 = 49152 from the first and 3*127*127 = 48387 from the
// second, so the answer is 1.
ULONG NearestIndex(const std::vector<ULONG>& palette, ULONG rgb) {
  ULONG best = 0;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < palette.size(); ++i) {
    const ULONG c = palette[i];
    const int64_t dr = static_cast<int64_t>((c >> 16) & 0xFF) - ((rgb >> 16) & 0xFF);
    const int64_t dg = static_cast<int64_t>((c >> 8) & 0xFF) - ((rgb >> 8) & 0xFF);
    const int64_t db = static_cast<int64_t>(c & 0xFF) - (rgb & 0xFF);
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<ULONG>(i);
    }
  }
  return best;
}

ULONG PaletteIndex(const ZKEngPalette& palette, ULONG rgb) {
  // The level can serve as the index because ZKEngSetPaletteGray accepts a conversion only for the
  // 256 greys in order.
  if (palette.gray) return palette.gray->Gray((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF) & 0xFF;
  return NearestIndex(palette.colors, rgb);
}

void Refuse(const char* what) {
  // Callers that want another error code set it after Refuse, since this line would overwrite it.
  SetLastError(ERROR_INVALID_PARAMETER);
  RWReportInputError(RWError(what));
}

size_t RowBytes(ULONG format, LONG width) {
  const ULONG bits = BitmapFormatBits(format);
  if (!bits || width <= 0 || width > kMaxSide) return 0;
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
  // so 16 bytes.
  return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

// EngAssociateSurface copies the record into the surface, so a change here does not reach surfaces
// already associated.
void SetDeviceOfHdev(HDEV hdev, DHPDEV dhpdev) {
  ObjectTable& t = Objects();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (dhpdev) {
    t.devices[hdev] = dhpdev;
  } else {
    t.devices.erase(hdev);
  }
}

void SetSurfaceAbort(HSURF surface, bool abort) {
  ObjectTable& t = Objects();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.aborts[surface] = abort;
}

// ---- transforms and colour translations ---------------------------------

Xform* CreateXform(const XFORML& m) {
  auto* x = new Xform;
  x->m = m;
  // The key is the address of xo, not of x; DeleteXform must take out that same address.
  Register(Kind::Xform, &x->xo, x);
  return x;
}

void DeleteXform(Xform* x) {
  if (!x) return;
  Unregister(&x->xo);
  delete x;
}

namespace {

// A colour as 0x00RRGGBB from a palette of the given mode.
ULONG ToRgb(ULONG mode, ULONG c) { return mode == PAL_RGB ? SwapRedBlue(c) : c & 0xFFFFFF; }

}  // namespace

// The order of the cases matters: a table overrides all else, then a trivial translation passes
// the pixel through, then a grey conversion goes before the palette search. The cache and greyRamp
// are written through a const reference without a lock, so threads that share one translation must
// take turns.
ULONG TranslateColor(const Xlate& x, ULONG color) {
  // An index past the table's end becomes pixel 0.
  if (!x.table.empty()) return color < x.table.size() ? x.table[color] : 0;
  if (x.xo.flXlate & XO_TRIVIAL) return color;
  ULONG rgb = ToRgb(x.srcMode, color);
  if (x.gray) return x.gray->Gray((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF) & 0xFF;
  if (x.dstMode == PAL_INDEXED) {
    // Images repeat their colours: the last answer for a colour's slot is
    // kept, so that a page is not searched through the palette per pixel.
    if (x.greyRamp < 0) {
      x.greyRamp = x.dstColors.size() == 256;
      // All 32 bits are compared, so an entry with anything in its top byte makes this no ramp;
      // NearestIndex, which ignores that byte, then answers instead.
      for (ULONG i = 0; i < x.dstColors.size() && x.greyRamp; ++i) x.greyRamp = x.dstColors[i] == i * 0x010101;
    }
    // The grey nearest to (r, g, b) is the one nearest their mean, which
    // is never half-way between two greys.
    if (x.greyRamp) return (((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) + 1) / 3;
    // The 4096 slots are allocated at the first search, so translations that need none stay small.
    // A slot of 0 is empty.
    if (x.nearest.empty()) x.nearest.assign(4096, 0);
    // Folds the upper 12 bits of the colour onto the lower 12. Colours can share a slot: 0x001001
    // gives 0x001001 ^ 0x001 = 0x001000, whose low 12 bits are 0, the same slot as black.
    uint64_t& slot = x.nearest[(rgb ^ (rgb >> 12)) & 4095];
    // The upper half holds the colour plus one, so black is stored as 1 and an empty slot cannot
    // pass for it. The cast keeps the lower half, the index.
    if (slot >> 32 == rgb + 1ull) return static_cast<ULONG>(slot);
    const ULONG index = NearestIndex(x.dstColors, rgb);
    // Overwrites whatever colour held the slot before; that colour is simply searched for again
    // when it returns.
    slot = (uint64_t{rgb} + 1) << 32 | index;
    return index;
  }
  return x.dstMode == PAL_RGB ? SwapRedBlue(rgb) : rgb;
}

namespace {

// The driver's view of a translation made from its modes and table.
Xlate* Publish(Xlate* x) {
  x->xo.iSrcType = static_cast<USHORT>(x->srcMode);
  x->xo.iDstType = static_cast<USHORT>(x->dstMode);
  x->xo.cEntries = static_cast<ULONG>(x->table.size());
  // Points into the table's own storage, so the table must not grow or be replaced once the
  // translation is published.
  x->xo.pulXlate = x->table.empty() ? nullptr : x->table.data();
  Register(Kind::Xlate, &x->xo, x);
  return x;
}

}  // namespace

// Copies the colours of both palettes and shares the grey conversion, so the palettes may be
// changed or deleted afterwards without altering this translation.
Xlate* CreateXlate(const ZKEngPalette* src, const ZKEngPalette* dst) {
  auto* x = new Xlate;
  x->xo.iUniq = NextUniq();
  x->srcMode = src ? src->mode : 0;
  x->dstMode = dst ? dst->mode : 0;
  if (src) x->srcColors = src->colors;
  if (dst) x->dstColors = dst->colors;
  if (dst && dst->mode == PAL_INDEXED) x->gray = dst->gray;
  // A missing palette on either side, or two direct-colour palettes of one mode, need no
  // conversion. Two indexed palettes get a table even when they are of the same mode, since equal
  // indices may stand for different colours.
  if (!src || !dst || (src->mode != PAL_INDEXED && src->mode == dst->mode)) {
    x->xo.flXlate = XO_TRIVIAL;
  } else if (src->mode == PAL_INDEXED) {
    x->xo.flXlate = XO_TABLE;
    x->table.reserve(src->colors.size());
    for (ULONG c : src->colors) {
      // The entries follow the source palette's order, so a source pixel is itself the table
      // index. PaletteIndex brings in the destination's grey conversion here, as TranslateColor
      // does for direct colours.
      x->table.push_back(dst->mode == PAL_INDEXED ? PaletteIndex(*dst, c & 0xFFFFFF)
                                                  : (dst->mode == PAL_RGB ? SwapRedBlue(c) : c & 0xFFFFFF));
    }
  }
  return Publish(x);
}

// No palettes are kept, so XLATEOBJ_cGetPalette reports 0 colours for such a translation.
Xlate* CreateTableXlate(ULONG srcMode, ULONG dstMode, const std::vector<ULONG>& table) {
  auto* x = new Xlate;
  x->xo.iUniq = NextUniq();
  x->srcMode = srcMode;
  x->dstMode = dstMode;
  x->table = table;
  x->xo.flXlate = table.empty() ? XO_TRIVIAL : XO_TABLE;
  return Publish(x);
}

void DeleteXlate(Xlate* x) {
  if (!x) return;
  // Taken out of the table before it is freed, so that no later look-up finds a dead record; the
  // other delete functions keep the same order.
  Unregister(&x->xo);
  delete x;
}

// The new brush has no callback and no target; until its maker sets both, BRUSHOBJ_pvGetRbrush
// returns null for it.
Brush* CreateBrush() {
  auto* b = new Brush;
  Register(Kind::Brush, &b->bo, b);
  return b;
}

void DeleteBrush(Brush* b) {
  if (!b) return;
  Unregister(&b->bo);
  delete b;
}

// ---- clips -------------------------------------------------------------------

void SetRectClip(ZKEngClip& c, const std::vector<RECTL>& rects) {
  // Resets the public part but leaves outline and reused alone: the path stays owned by the
  // record, and TC_RECTANGLES below keeps CLIPOBJ_ppoGetPath from using it.
  c.co = CLIPOBJ{};
  c.co.iUniq = NextUniq();
  c.rects.clear();
  c.order.clear();
  c.next = 0;
  for (const RECTL& r : rects) {
    // Empty rectangles go before the complexity is chosen, so three rectangles of which two are
    // empty still make a DC_RECT clip.
    if (!Empty(r)) c.rects.push_back(r);
  }
  c.co.rclBounds = Bounds(c.rects);
  // No rectangle at all counts as single too; DriverRects then finds the bounds empty and lists
  // nothing.
  const bool single = c.rects.size() <= 1;
  c.co.iDComplexity = single ? DC_RECT : DC_COMPLEX;
  // Two to four rectangles are FC_RECT4, five or more FC_COMPLEX.
  c.co.iFComplexity = single ? FC_RECT : (c.rects.size() <= 4 ? FC_RECT4 : FC_COMPLEX);
  c.co.iMode = TC_RECTANGLES;
}

ZKEngClip* CreateRectClip(const std::vector<RECTL>& rects) {
  auto* c = new ZKEngClip;
  SetRectClip(*c, rects);
  Register(Kind::Clip, &c->co, c);
  return c;
}

}  // namespace zkeng

using namespace zkeng;

// ---- surfaces ----------------------------------------------------------------

namespace {

// A large bitmap (a band) in huge pages where the system offers them on
// request: its first erase takes a fault for every 2 MB, not every 4 KB.
// Only the whole huge pages the pixels fill ask for them: a last huge page
// the pixels only begin would be resident in full for a few rows.
void* UnzeroedPixels(size_t total) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (total >= kHuge) {
    void* p = nullptr;
    // Memory from posix_memalign is released with free, like that of malloc and calloc, so the
    // surface's one deleter serves all three. A failure here falls through to plain malloc.
    if (posix_memalign(&p, kHuge, total) == 0) {
      // For 5 MB this advises 4 MB, two whole huge pages, and leaves the last 1 MB in ordinary
      // ones. The result is not checked because the advice is a hint and the buffer works without
      // it.
      madvise(p, total / kHuge * kHuge, MADV_HUGEPAGE);
      return p;
    }
  }
  return std::malloc(total);
}

}  // namespace

// The width argument is the row length in bytes, with 0 for the shortest row. With BMF_USERMEM the
// caller's buffer is used in place and must outlive the surface; otherwise the bits are copied.
// Either way the buffer must hold row times height bytes.
HBITMAP EngCreateBitmap(SIZEL size, LONG width, ULONG format, FLONG flags, PVOID bits) {
  const size_t minRow = RowBytes(format, size.cx);
  if (!minRow || size.cy <= 0 || size.cy > kMaxSide) {
    Refuse("EngCreateBitmap: bad size or format");
    return nullptr;
  }
  size_t row = minRow;
  if (width != 0) {
    if (width < 0 || static_cast<size_t>(width) < minRow) {
      Refuse("EngCreateBitmap: row width shorter than the pixels");
      return nullptr;
    }
    row = static_cast<size_t>(width);
  }
  size_t total = 0;
  // The product is checked before it is compared with the limit, since a wrapped one could look
  // small. The row must also fit a LONG because lDelta holds it with a sign.
  if (!rw::CheckedMul(row, static_cast<size_t>(size.cy), &total) || total > kMaxBytes ||
      row > static_cast<size_t>(std::numeric_limits<LONG>::max())) {
    Refuse("EngCreateBitmap: bitmap too large");
    // Must follow Refuse, which has just set ERROR_INVALID_PARAMETER.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* s = new ZKEngSurface;
  if (bits && (flags & BMF_USERMEM)) {
    s->base = static_cast<uint8_t*>(bits);
  } else {
    // Without zeroing when the creator fills every pixel itself.
    void* pixels = bits || (flags & BMF_NOZEROINIT) ? UnzeroedPixels(total) : std::calloc(total, 1);
    if (!pixels) {
      delete s;
      Refuse("EngCreateBitmap: no memory for the bitmap");
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Only memory allocated here goes into owned; for the caller's own buffer it stays null, so
    // deleting the surface does not free that buffer.
    s->owned.reset(static_cast<uint8_t*>(pixels));
    s->base = s->owned.get();
    if (bits) std::memcpy(s->base, bits, total);
  }
  s->size = total;
  SURFOBJ& so = s->so;
  so.hsurf = s;
  so.sizlBitmap = size;
  so.cjBits = static_cast<ULONG>(std::min<size_t>(total, std::numeric_limits<ULONG>::max()));
  so.pvBits = s->base;
  const bool topDown = flags & BMF_TOPDOWN;
  // Without BMF_TOPDOWN the top row lies last in memory and the stride is negative. With 3 rows of
  // 16 bytes, pvScan0 is base + 32 and row 2 is base + 32 - 2*16 = base.
  so.lDelta = topDown ? static_cast<LONG>(row) : -static_cast<LONG>(row);
  so.pvScan0 = topDown ? s->base : s->base + row * static_cast<size_t>(size.cy - 1);
  so.iUniq = NextUniq();
  so.iBitmapFormat = format;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = topDown ? static_cast<USHORT>(BMF_TOPDOWN) : 0;
  // The handle is the record's own address, the same value as so.hsurf, which FindSurfaceObject
  // relies on.
  Register(Kind::Surface, s, s);
  return s;
}

// No pixels are allocated: base stays null and size 0, so code that touches pixels must tell this
// kind apart by STYPE_DEVICE.
HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL size, ULONG format) {
  if (size.cx <= 0 || size.cy <= 0 || size.cx > kMaxSide || size.cy > kMaxSide ||
      !BitmapFormatBits(format)) {
    Refuse("EngCreateDeviceSurface: bad size or format");
    return nullptr;
  }
  auto* s = new ZKEngSurface;
  s->so.dhsurf = dhsurf;
  s->so.hsurf = s;
  s->so.sizlBitmap = size;
  s->so.iUniq = NextUniq();
  s->so.iBitmapFormat = format;
  s->so.iType = STYPE_DEVICE;
  Register(Kind::Surface, s, s);
  return s;
}

BOOL EngAssociateSurface(HSURF surface, HDEV device, FLONG hooks) {
  ZKEngSurface* s = FindSurface(surface);
  if (!s) {
    Refuse("EngAssociateSurface: not a surface");
    return FALSE;
  }
  s->so.hdev = device;
  s->hooks = hooks;
  ObjectTable& t = Objects();
  // Locked after FindSurface has returned: that call takes the same mutex, which is not recursive,
  // so holding it earlier would deadlock.
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.devices.find(device);
  // An unknown device gives a null dhpdev and the call still succeeds, so SetDeviceOfHdev has to
  // come first.
  s->so.dhpdev = it != t.devices.end() ? it->second : nullptr;
  return TRUE;
}

// The lock count is not consulted: a SURFOBJ from EngLockSurface is dead after this, whether or
// not it was unlocked.
BOOL EngDeleteSurface(HSURF surface) {
  ZKEngSurface* s = FindSurface(surface);
  if (!s) {
    Refuse("EngDeleteSurface: not a surface");
    return FALSE;
  }
  Unregister(s);
  delete s;
  return TRUE;
}

SURFOBJ* EngLockSurface(HSURF surface) {
  ZKEngSurface* s = FindSurface(surface);
  if (!s) {
    Refuse("EngLockSurface: not a surface");
    return nullptr;
  }
  // Counts the locks without excluding anyone; several callers may hold the same SURFOBJ.
  ++s->locks;
  return &s->so;
}

void EngUnlockSurface(SURFOBJ* surface) {
  // A SURFOBJ that is not the engine's own is passed over silently, and the count does not drop
  // below 0.
  if (ZKEngSurface* s = FindSurfaceObject(surface)) {
    if (s->locks > 0) --s->locks;
  }
}

BOOL EngMarkBandingSurface(HSURF surface) {
  ZKEngSurface* s = FindSurface(surface);
  if (!s) {
    Refuse("EngMarkBandingSurface: not a surface");
    return FALSE;
  }
  s->banding = true;
  return TRUE;
}

namespace {

// Rows of a banding surface's open band, for its drawing or its strings.
BOOL SetBandRows(HSURF surface, LONG ZKEngSurface::*top, LONG ZKEngSurface::*bottom, LONG from, LONG to,
                 const char* refusal) {
  // The member pointers choose which pair of rows is set, so drawing and strings share one check.
  // EngMarkBandingSurface must have been called first; the rows are stored as given.
  ZKEngSurface* s = FindSurface(surface);
  if (!s || !s->banding) {
    Refuse(refusal);
    return FALSE;
  }
  s->*top = from;
  s->*bottom = to;
  return TRUE;
}

}  // namespace

BOOL ZKEngSetBandRows(HSURF surface, LONG top, LONG bottom) {
  return SetBandRows(surface, &ZKEngSurface::bandTop, &ZKEngSurface::bandBottom, top, bottom,
                     "ZKEngSetBandRows: not a banding surface");
}

BOOL ZKEngSetBandTextRows(HSURF surface, LONG top, LONG bottom) {
  return SetBandRows(surface, &ZKEngSurface::textTop, &ZKEngSurface::textBottom, top, bottom,
                     "ZKEngSetBandTextRows: not a banding surface");
}

LONG ZKEngReplayedCall(HSURF surface) {
  const ZKEngSurface* s = FindSurface(surface);
  // -1 stands both for an unknown surface and for a moment between replayed calls.
  return s ? s->replayed : -1;
}

BOOL ZKEngReplayedStringCovered(HSURF surface) {
  const ZKEngSurface* s = FindSurface(surface);
  // The sign is tested before the cast, which would turn -1 into a huge index, and the size next,
  // since the list may be shorter than the call number.
  return s && s->replayed >= 0 && static_cast<size_t>(s->replayed) < s->coveredLater.size() &&
                 s->coveredLater[static_cast<size_t>(s->replayed)]
             ? TRUE
             : FALSE;
}

BOOL EngCheckAbort(SURFOBJ* surface) {
  if (!surface) return FALSE;
  ObjectTable& t = Objects();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.aborts.find(surface->hsurf);
  // A surface whose flag was not set has no entry and counts as not aborted.
  return it != t.aborts.end() && it->second ? TRUE : FALSE;
}

// ---- palettes ----------------------------------------------------------------

HPALETTE EngCreatePalette(ULONG mode, ULONG count, ULONG* colors, FLONG red, FLONG green,
                          FLONG blue) {
  if (mode != PAL_INDEXED && mode != PAL_BITFIELDS && mode != PAL_RGB && mode != PAL_BGR) {
    Refuse("EngCreatePalette: unknown kind");
    return nullptr;
  }
  // An empty indexed palette is allowed, even with a null colour pointer.
  if (mode == PAL_INDEXED && (count > 65536 || (count && !colors))) {
    Refuse("EngCreatePalette: bad entries");
    return nullptr;
  }
  auto* p = new ZKEngPalette;
  p->mode = mode;
  if (mode == PAL_INDEXED) {
    p->colors.assign(colors, colors + count);
  } else if (mode == PAL_BITFIELDS) {
    // The three masks are stored as if they were colours, red first. PAL_RGB and PAL_BGR palettes
    // keep an empty list.
    p->colors = {red, green, blue};
  }
  Register(Kind::Palette, p, p);
  return p;
}

BOOL ZKEngSetPaletteGray(HPALETTE palette, const GGrayConversion* conversion) {
  ZKEngPalette* p = FindPalette(palette);
  if (!p) {
    Refuse("ZKEngSetPaletteGray: not a palette");
    return FALSE;
  }
  bool ramp = p->mode == PAL_INDEXED && p->colors.size() == 256;
  // The top byte is masked off, so flag bits in an entry do not spoil the ramp. Entry 128 must be
  // 128 * 0x010101 = 0x808080.
  for (ULONG i = 0; ramp && i < 256; ++i) ramp = (p->colors[i] & 0xFFFFFF) == i * 0x010101;
  if (conversion && !ramp) {
    Refuse("ZKEngSetPaletteGray: not the 256 greys in order");
    return FALSE;
  }
  static std::atomic<uint64_t> uniq{0};
  // Takes a copy, so the caller's conversion may go away; null removes the conversion.
  // Translations made earlier keep the one they took in CreateXlate.
  p->gray = conversion ? std::make_shared<const GGrayConversion>(*conversion) : nullptr;
  // The counter is shared by all palettes, so two palettes do not get the same number; 0 is left
  // to those whose conversion was never set.
  p->grayUniq = ++uniq;
  return TRUE;
}

BOOL EngDeletePalette(HPALETTE palette) {
  ZKEngPalette* p = FindPalette(palette);
  if (!p) {
    Refuse("EngDeletePalette: not a palette");
    return FALSE;
  }
  Unregister(p);
  delete p;
  return TRUE;
}

// ---- clips -------------------------------------------------------------------

CLIPOBJ* EngCreateClip() {
  ZKEngClip* c = CreateRectClip({});
  // The empty list has produced a DC_RECT clip, changed here to DC_TRIVIAL. DriverRects goes by
  // the bounds for both, so bounds the driver fills in are enumerated as one rectangle.
  c->co.iDComplexity = DC_TRIVIAL;
  return &c->co;
}

void EngDeleteClip(CLIPOBJ* clip) {
  ZKEngClip* c = FindClip(clip);
  if (!c) return;
  // The engine still uses such a record for later calls, so freeing it here would leave the engine
  // a dead pointer.
  if (c->reused) {
    Refuse("EngDeleteClip: a clip the engine lent for a call");
    return;
  }
  DeleteClip(c);
}

namespace zkeng {

void DeleteClip(ZKEngClip* c) {
  if (!c) return;
  Unregister(&c->co);
  // The clip owns its outline. A null outline is fine, since EngDeletePath ignores what it does
  // not find.
  EngDeletePath(c->outline);
  delete c;
}

}  // namespace zkeng

namespace {

// The clip's rectangles as a driver is handed them: within the bounds it
// may have narrowed in place, the empty ones left out.
void DriverRects(const ZKEngClip& c, std::vector<RECTL>& out) {
  out.clear();
  // The rectangle list counts only for DC_COMPLEX; other clips are described by their bounds
  // alone.
  if (c.co.iDComplexity == DC_COMPLEX) {
    for (const RECTL& r : c.rects) {
      const RECTL i = Intersect(r, c.co.rclBounds);
      if (!Empty(i)) out.push_back(i);
    }
  } else if (!Empty(c.co.rclBounds)) {
    out.push_back(c.co.rclBounds);
  }
}

}  // namespace

// Takes a snapshot into order, so bounds narrowed later do not disturb a running enumeration. The
// unnamed BOOL is ignored.
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL, ULONG type, ULONG direction, ULONG limit) {
  ZKEngClip* c = FindClip(clip);
  if (!c || type != CT_RECTANGLES) {
    Refuse("CLIPOBJ_cEnumStart: not a clip");
    return 0;
  }
  DriverRects(*c, c->order);
  c->next = 0;
  const bool up = direction == CD_RIGHTUP || direction == CD_LEFTUP;
  const bool left = direction == CD_LEFTDOWN || direction == CD_LEFTUP;
  if (direction != CD_ANY) {
    // Sorts by top edge, then by left edge, each reversed as the direction asks. For CD_LEFTDOWN,
    // rectangles with (top, left) of (0, 0), (0, 50) and (10, 0) come out as (0, 50), (0, 0), (10,
    // 0).
    std::stable_sort(c->order.begin(), c->order.end(), [&](const RECTL& a, const RECTL& b) {
      if (a.top != b.top) return up ? a.top > b.top : a.top < b.top;
      return left ? a.left > b.left : a.left < b.left;
    });
  }
  // Says that there are more than the caller's limit; the enumeration is ready all the same. A
  // limit of 0 means none.
  if (limit && c->order.size() > limit) return 0xFFFFFFFF;
  return static_cast<ULONG>(c->order.size());
}

BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* buffer) {
  ZKEngClip* c = FindClip(clip);
  constexpr size_t header = offsetof(ENUMRECTS, arcl);
  // Room for one rectangle is required, as a shorter buffer would never advance the enumeration
  // and a caller looping on the result would not end.
  if (!c || !buffer || size < header + sizeof(RECTL)) {
    if (buffer && size >= sizeof(ULONG)) *buffer = 0;
    Refuse("CLIPOBJ_bEnum: no clip or a buffer too short");
    return FALSE;
  }
  auto* out = reinterpret_cast<ENUMRECTS*>(buffer);
  const size_t room = (size - header) / sizeof(RECTL);
  size_t n = 0;
  while (n < room && c->next < c->order.size()) out->arcl[n++] = c->order[c->next++];
  out->c = static_cast<ULONG>(n);
  // TRUE means that more rectangles remain. The last batch comes with FALSE, so the caller must
  // use the buffer before it looks at the result.
  return c->next < c->order.size() ? TRUE : FALSE;
}

PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* clip) {
  ZKEngClip* c = FindClip(clip);
  if (!c) {
    Refuse("CLIPOBJ_ppoGetPath: not a clip");
    return nullptr;
  }
  // The caller gets a copy that it frees with EngDeletePath, which leaves the clip's own outline
  // intact.
  if (clip->iMode == TC_PATHOBJ && c->outline) return CopyPath(c->outline, 0, 0);
  PATHOBJ* path = EngCreatePath();
  std::vector<RECTL> rects;
  // Collected in a local list, because c->order may belong to an enumeration in progress.
  DriverRects(*c, rects);
  for (const RECTL& r : rects) {
    POINTFIX p[3] = {{ToFix(r.right), ToFix(r.top)}, {ToFix(r.right), ToFix(r.bottom)},
                     {ToFix(r.left), ToFix(r.bottom)}};
    // Each rectangle starts at its top left and runs through top right, bottom right and bottom
    // left; closing the figure supplies the fourth side.
    PATHOBJ_bMoveTo(path, POINTFIX{ToFix(r.left), ToFix(r.top)});
    PATHOBJ_bPolyLineTo(path, p, 3);
    PATHOBJ_bCloseFigure(path);
  }
  return path;
}

// ---- paths -------------------------------------------------------------------

PATHOBJ* EngCreatePath() { return PublishPath(new Path); }

void EngDeletePath(PATHOBJ* path) {
  Path* p = FindPath(path);
  if (!p) return;
  Unregister(path);
  delete p;
}

namespace {

void EndFigure(Path& p, FLONG extra) {
  // Does nothing to the flags when no figure is open, so closing twice does not mark an already
  // ended figure again.
  if (p.figureOpen && !p.records.empty()) p.records.back().flags |= PD_ENDSUBPATH | extra;
  p.figureOpen = false;
}

// The record the next points go into: the figure's last when it is of the
// same kind (or is the figure's lone start point), else a new one.
PathRecord* OpenRecord(Path& p, bool bezier) {
  if (!p.figureOpen) {
    // Points added without a move start a figure at the current point. Closing does not change
    // that point, so after a close it is the last point added, not the figure's start.
    p.records.push_back(PathRecord{PD_BEGINSUBPATH | PD_ENDSUBPATH, {p.current}});
    p.figureOpen = true;
  }
  // The open figure's last record always carries the sub-path's end.
  PathRecord& last = p.records.back();
  const bool lastBezier = last.flags & PD_BEZIERS;
  // After a move and three curve points there is one record of four points, marked PD_BEZIERS.
  // Lines that follow open a second record without repeating the point where they join.
  if (lastBezier == bezier || ((last.flags & PD_BEGINSUBPATH) && last.points.size() == 1)) {
    if (bezier) last.flags |= PD_BEZIERS;
    return &last;
  }
  // Cleared before push_back, which may move the records and leave this reference dangling.
  last.flags &= ~PD_ENDSUBPATH;
  p.records.push_back(PathRecord{(bezier ? PD_BEZIERS : 0) | PD_ENDSUBPATH, {}});
  return &p.records.back();
}

BOOL AddPoints(PATHOBJ* path, const POINTFIX* points, ULONG count, bool bezier) {
  Path* p = FindPath(path);
  // Curve points come in threes, two controls and an end, as the start is the current point. A
  // count of 0 passes and changes nothing.
  if (!p || (count && !points) || count > kMaxPoints || (bezier && count % 3)) {
    Refuse("PATHOBJ: not a path or bad points");
    return FALSE;
  }
  PathAddPoints(*p, points, count, bezier);
  return TRUE;
}

}  // namespace

namespace zkeng {

PATHOBJ* PublishPath(Path* p) {
  Register(Kind::Path, &p->po, p);
  return &p->po;
}

void PathMoveTo(Path& p, POINTFIX point) {
  // Ends the open figure without closing it; two moves in a row therefore leave a figure of one
  // point.
  EndFigure(p, 0);
  p.current = point;
  p.records.push_back(PathRecord{PD_BEGINSUBPATH | PD_ENDSUBPATH, {point}});
  p.figureOpen = true;
}

// Checks nothing itself: callers inside the engine must pass curve points in multiples of three,
// as AddPoints ensures for drivers.
void PathAddPoints(Path& p, const POINTFIX* points, ULONG count, bool bezier) {
  if (!count) return;
  PathRecord* r = OpenRecord(p, bezier);
  r->points.insert(r->points.end(), points, points + count);
  p.current = points[count - 1];
  if (bezier) p.po.fl |= PO_BEZIERS;
  // Six curve points count as 2 curves, six line points as 6 lines. The edge that closes a figure
  // is not counted.
  p.po.cCurves += bezier ? count / 3 : count;
}

void PathClose(Path& p) { EndFigure(p, PD_CLOSEFIGURE); }

}  // namespace zkeng

BOOL PATHOBJ_bMoveTo(PATHOBJ* path, POINTFIX point) {
  Path* p = FindPath(path);
  if (!p) {
    Refuse("PATHOBJ_bMoveTo: not a path");
    return FALSE;
  }
  PathMoveTo(*p, point);
  return TRUE;
}

BOOL PATHOBJ_bPolyLineTo(PATHOBJ* path, POINTFIX* points, ULONG count) {
  return AddPoints(path, points, count, false);
}

BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* path, POINTFIX* points, ULONG count) {
  return AddPoints(path, points, count, true);
}

BOOL PATHOBJ_bCloseFigure(PATHOBJ* path) {
  Path* p = FindPath(path);
  if (!p) {
    Refuse("PATHOBJ_bCloseFigure: not a path");
    return FALSE;
  }
  PathClose(*p);
  return TRUE;
}

void PATHOBJ_vEnumStart(PATHOBJ* path) {
  if (Path* p = FindPath(path)) p->next = 0;
}

BOOL PATHOBJ_bEnum(PATHOBJ* path, PATHDATA* data) {
  Path* p = FindPath(path);
  if (!data) return FALSE;
  *data = PATHDATA{0, 0, nullptr};
  if (!p) {
    Refuse("PATHOBJ_bEnum: not a path");
    return FALSE;
  }
  if (p->next >= p->records.size()) return FALSE;
  PathRecord& r = p->records[p->next++];
  data->flags = r.flags;
  data->count = static_cast<ULONG>(r.points.size());
  // Points into the path's own storage, so it holds until the path is changed or deleted.
  data->pptfx = r.points.data();
  // FALSE comes together with the last record, so the caller must use the data first. A count of 0
  // tells that nothing was left.
  return p->next < p->records.size() ? TRUE : FALSE;
}

void PATHOBJ_vGetBounds(PATHOBJ* path, RECTFX* bounds) {
  if (!bounds) return;
  *bounds = RECTFX{0, 0, 0, 0};
  Path* p = FindPath(path);
  if (!p) {
    Refuse("PATHOBJ_vGetBounds: not a path");
    return;
  }
  bool first = true;
  for (const PathRecord& r : p->records) {
    for (const POINTFIX& pt : r.points) {
      // The first point seeds the box; starting from zeros would draw the origin in, so points 32
      // and 64 would give a left edge of 0. Curve control points count too, so the box may be
      // larger than the curve.
      if (first) {
        *bounds = RECTFX{pt.x, pt.y, pt.x, pt.y};
        first = false;
      }
      bounds->xLeft = std::min(bounds->xLeft, pt.x);
      bounds->yTop = std::min(bounds->yTop, pt.y);
      bounds->xRight = std::max(bounds->xRight, pt.x);
      bounds->yBottom = std::max(bounds->yBottom, pt.y);
    }
  }
}

namespace zkeng {

PATHOBJ* CopyPath(PATHOBJ* path, LONG dx, LONG dy) {
  Path* p = FindPath(path);
  if (!p) {
    Refuse("CopyPath: not a path");
    return nullptr;
  }
  // Coordinates have 4 fraction bits, so 3 pixels are 48 units. The sums are made in 64 bits so
  // that an overflow is seen rather than wrapped.
  const int64_t fx = int64_t{dx} * 16;
  const int64_t fy = int64_t{dy} * 16;
  auto* q = new Path;
  q->po = p->po;
  q->records = p->records;
  q->figureOpen = p->figureOpen;
  q->current = p->current;
  for (PathRecord& r : q->records) {
    for (POINTFIX& pt : r.points) {
      const int64_t x = pt.x + fx;
      const int64_t y = pt.y + fy;
      if (!rw::InRange(x, INT32_MIN, INT32_MAX) || !rw::InRange(y, INT32_MIN, INT32_MAX)) {
        // The copy is not yet in the table, so a plain delete is enough.
        delete q;
        Refuse("CopyPath: a moved point does not fit");
        return nullptr;
      }
      pt = POINTFIX{static_cast<FIX>(x), static_cast<FIX>(y)};
    }
  }
  return PublishPath(q);
}

}  // namespace zkeng

// ---- brushes -----------------------------------------------------------------

PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* brush, ULONG size) {
  Brush* b = FindBrush(brush);
  if (!b || size == 0 || size > kMaxBytes) {
    Refuse("BRUSHOBJ_pvAllocRbrush: not a brush or a bad size");
    return nullptr;
  }
  // Replaces any earlier block, so pointers to that one go stale. The new block is zero-filled and
  // belongs to the brush.
  b->realized.assign(size, 0);
  // A driver calls this from its realise callback; the block counts as valid once
  // BRUSHOBJ_pvGetRbrush sees that callback succeed.
  b->realizedValid = false;
  brush->pvRbrush = b->realized.data();
  return brush->pvRbrush;
}

PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* brush) {
  Brush* b = FindBrush(brush);
  if (!b) {
    Refuse("BRUSHOBJ_pvGetRbrush: not a brush");
    return nullptr;
  }
  // The callback runs once per realisation; later calls get the same block until a new allocation
  // clears the flag.
  if (b->realizedValid) return brush->pvRbrush;
  if (!b->realize || !b->target) return nullptr;
  // Cleared first, so that a callback which reports success without allocating a block is still
  // treated as a failure.
  brush->pvRbrush = nullptr;
  // Any value past the last hatch style is passed on as HS_DDI_MAX, no hatch.
  const ULONG hatch = b->hatch < HS_DDI_MAX ? b->hatch : HS_DDI_MAX;
  if (!b->realize(brush, b->target, b->pattern, nullptr, b->xlate ? &b->xlate->xo : nullptr,
                  hatch) ||
      !brush->pvRbrush) {
    // A failed realisation leaves no brush behind.
    b->realized.clear();
    brush->pvRbrush = nullptr;
    return nullptr;
  }
  b->realizedValid = true;
  return brush->pvRbrush;
}

ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* brush) { return brush ? brush->iSolidColor : 0xFFFFFFFF; }

// ---- colour translation ------------------------------------------------------

ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color) {
  // A null translation leaves the colour as it is, whereas an unknown one is refused and gives 0.
  if (!xlate) return color;
  Xlate* x = FindXlate(xlate);
  if (!x) {
    Refuse("XLATEOBJ_iXlate: not a colour translation");
    return 0;
  }
  return TranslateColor(*x, color);
}

// Null without a table, as for trivial and direct-colour translations. The vector belongs to the
// translation and dies with it.
ULONG* XLATEOBJ_piVector(XLATEOBJ* xlate) {
  Xlate* x = FindXlate(xlate);
  if (!x) return nullptr;
  return x->table.empty() ? nullptr : x->table.data();
}

ULONG XLATEOBJ_cGetPalette(XLATEOBJ* xlate, ULONG which, ULONG count, ULONG* colors) {
  Xlate* x = FindXlate(xlate);
  if (!x || (which != XO_SRCPALETTE && which != XO_DESTPALETTE)) {
    Refuse("XLATEOBJ_cGetPalette: not a colour translation");
    return 0;
  }
  const std::vector<ULONG>& p = which == XO_SRCPALETTE ? x->srcColors : x->dstColors;
  // A null buffer asks for the number of colours; otherwise the smaller of that number and count
  // is copied.
  if (!colors) return static_cast<ULONG>(p.size());
  const ULONG n = std::min<ULONG>(count, static_cast<ULONG>(p.size()));
  std::copy(p.begin(), p.begin() + n, colors);
  return n;
}

// ---- transforms --------------------------------------------------------------

ULONG XFORMOBJ_iGetXform(XFORMOBJ* xform, XFORML* out) {
  Xform* x = FindXform(xform);
  // An unknown transform reads as the identity, and out is left unwritten.
  if (!x) return GX_IDENTITY;
  if (out) *out = x->m;
  const XFORML& m = x->m;
  // Tests from the most general kind down, so a scale that also moves is GX_SCALE, and the caller
  // must still read eDx and eDy.
  if (m.eM12 != 0.0f || m.eM21 != 0.0f) return GX_GENERAL;
  if (m.eM11 != 1.0f || m.eM22 != 1.0f) return GX_SCALE;
  if (m.eDx != 0.0f || m.eDy != 0.0f) return GX_OFFSET;
  return GX_IDENTITY;
}

BOOL XFORMOBJ_bApplyXform(XFORMOBJ* xform, ULONG mode, ULONG count, PVOID in, PVOID out) {
  Xform* x = FindXform(xform);
  if (!x || (count && (!in || !out)) || count > kMaxPoints || mode > 3) {
    Refuse("XFORMOBJ_bApplyXform: bad arguments");
    return FALSE;
  }
  // Modes: 0 and 2 apply the transform, 1 and 3 its inverse; 2 and 3 skip
  // the translation.
  const XFORML& f = x->m;
  auto d = [](FLOATL v) { return static_cast<double>(v); };
  double m11 = d(f.eM11), m12 = d(f.eM12), m21 = d(f.eM21), m22 = d(f.eM22), dx = d(f.eDx), dy = d(f.eDy);
  if (mode & 1) {
    const double det = m11 * m22 - m12 * m21;
    // A matrix without an inverse fails quietly, with no error set.
    if (det == 0.0) return FALSE;
    const double i11 = m22 / det, i12 = -m12 / det, i21 = -m21 / det, i22 = m11 / det;
    // The inverse's offset undoes the move after the inverse scale. With m11 = 2, m22 = 4, dx =
    // 10, dy = 20, det is 8 and both offsets are -40 / 8 = -5; the point (10, 20) goes back to
    // 10*0.5 - 5 = 0 and 20*0.25 - 5 = 0.
    const double idx = (m21 * dy - m22 * dx) / det, idy = (m12 * dx - m11 * dy) / det;
    m11 = i11, m12 = i12, m21 = i21, m22 = i22, dx = idx, dy = idy;
  }
  if (mode >= 2) dx = dy = 0.0;
  auto* src = static_cast<const POINTL*>(in);
  auto* dst = static_cast<POINTL*>(out);
  for (ULONG k = 0; k < count; ++k) {
    // Both coordinates are read before the result is written, so in and out may be the same array.
    const double px = src[k].x;
    const double py = src[k].y;
    const double nx = px * m11 + py * m21 + dx;
    const double ny = px * m12 + py * m22 + dy;
    // Checked before rounding, since a value out of range could not be stored. On failure the
    // points before this one have already been written.
    if (!std::isfinite(nx) || !std::isfinite(ny) || std::fabs(nx) > INT32_MAX ||
        std::fabs(ny) > INT32_MAX) {
      return FALSE;
    }
    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    dst[k] = POINTL{static_cast<LONG>(std::lround(nx)), static_cast<LONG>(std::lround(ny))};
  }
  return TRUE;
}

// ---- printer and errors ------------------------------------------------------

BOOL EngWritePrinter(HANDLE printer, PVOID data, DWORD size, DWORD* written) {
  return WritePrinter(printer, data, size, written);
}

void EngSetLastError(ULONG error) { SetLastError(error); }

ULONG EngGetLastError() { return GetLastError(); }
