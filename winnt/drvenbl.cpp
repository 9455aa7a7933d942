/*
 * Connects the graphics engine to the rendering devices: it hands the engine a table of entry
 * functions, and each device entry finds its device and forwards the call. Enabling the driver
 * prepares the process-wide services first, because creating a device needs the driver server set
 * there. EnablePDEV then acquires a device and returns a record that the engine passes back,
 * directly or through a surface, until DisablePDEV frees it. Entries that forward to a device run
 * under a guard that keeps C++ exceptions from reaching the engine. User mode and kernel mode
 * differ in the table they get and in where the services factory comes from.
 */
#include "winnt/drvenbl.h"

#include <mutex>
#include <new>

#include "jobstream/ftdtabse.h"
#include "jobstream/ttflpool.h"
#include "platform/win/winerror.h"
#include "services/drvrsrvr.h"
#include "services/newhndlr.h"
#include "services/provreg.h"
#include "services/prtident.h"
#include "winnt/rdevice.h"
#include "winnt/rdosfact.h"
#include "winnt/spoolprv.h"
#include "winnt/ttflplnt.h"

namespace {

// Set by Enable and used by the PDEV entries; while it is null, EnablePDEV answers null.
GDriverServer* g_server = nullptr;
// Owned here: made by the first Enable, deleted and nulled by DisableDriver, so that a later
// Enable makes a new one.
GSpoolerProvider* g_provider = nullptr;
zkgr3::IdentityMaker g_identityMaker = nullptr;
// Services the library's start was given in place of its own.
GRenderOSFactoryNT* g_givenFactory = nullptr;

// Answers the factory handed in for kernel mode if there is one, otherwise the process's current
// one, made here when there is none. Null means that the allocation failed or that the process's
// factory is of another type; Enable refuses in both cases.
GRenderOSFactoryNT* OSFactoryOnce() {
  if (g_givenFactory) return g_givenFactory;
  // Never deleted here: the services outlive every device. A factory made
  // later takes the process's place (deleting ours) and leaves it empty when
  // it goes; then the next enable makes one again rather than keep a dead one.
  static std::mutex guard;
  std::lock_guard<std::mutex> lock(guard);
  static GRenderOSFactoryNT* factory = nullptr;
  GOSFactory* current = GetOSFactory();
  if (!current) return factory = new (std::nothrow) GRenderOSFactoryNT;
  // Compared by address only, without touching the object behind the remembered pointer.
  if (current == factory) return factory;
  return dynamic_cast<GRenderOSFactoryNT*>(current);
}

// The engine's DHPDEV is the DeviceRecord pointer that EnablePDEV returned.
GRenderDevice* DeviceOf(DHPDEV dhpdev) {
  auto* record = static_cast<DeviceRecord*>(dhpdev);
  return record ? record->device : nullptr;
}

// The device of a device surface; null for any other surface.
GRenderDevice* DeviceOf(SURFOBJ* surface) {
  // The type is tested before dhpdev is read, so only a device surface has its handle taken as one
  // of our records.
  if (!surface || surface->iType != STYPE_DEVICE) return nullptr;
  return DeviceOf(surface->dhpdev);
}

// Every entry runs its body under this guard: an exception leaves the entry
// with the value held at that moment and sets no last error.
template <typename Result, typename Body>
Result Guarded(Result& held, Body body) {
  try {
    body();
  } catch (...) {
  }
  return held;
}

// The answer of the device of handle (a DHPDEV or a surface) to an entry,
// guarded; a zero answer without a device.
template <typename Result, typename Handle, typename Call>
Result Answer(Handle handle, Call call) {
  Result held{};
  return Guarded(held, [&] {
    if (GRenderDevice* device = DeviceOf(handle)) held = call(device);
  });
}

// A drawing entry: FALSE without a device; once the device has the call,
// an exception in it leaves the entry with TRUE.
template <typename Call>
BOOL Drawn(SURFOBJ* surface, Call call) {
  BOOL held = FALSE;
  return Guarded(held, [&] {
    GRenderDevice* device = DeviceOf(surface);
    if (!device) return;
    held = TRUE;
    // A normal return replaces the TRUE set before, so a FALSE from the device still reaches the
    // engine.
    held = call(device);
  });
}

// Builds the identity, acquires the device that the server has for it, and lets the device fill in
// the engine's structures. The engine gets a record only when every step succeeded; any other way
// out answers null.
DHPDEV EnablePDEV(DEVMODEW* devmode, LPWSTR logicalAddress, ULONG patternCount, HSURF* patterns,
                  ULONG gdiInfoSize, ULONG* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev,
                  LPWSTR deviceName, HANDLE printer) {
  DHPDEV held = nullptr;
  return Guarded(held, [&] {
    if (!g_server) return;
    // Only the low 32 bits of the handle go into the identity; an installed maker is also given
    // the full hdev.
    const auto value = static_cast<int32_t>(reinterpret_cast<uintptr_t>(hdev));
    const RWWString name = deviceName ? RWWString(deviceName) : RWWString();
    GPrinterIdentity* identity = g_identityMaker ? g_identityMaker(printer, name, value, hdev)
                                                 : new GPrinterIdentity(printer, name, value);
    if (!identity) return;
    int32_t handle = 0;
    auto* device = dynamic_cast<GRenderDevice*>(g_server->AcquireRenderDevice(identity, handle));
    if (!device) return;
    auto* record = new DeviceRecord{static_cast<uint32_t>(handle), device, nullptr};
    // Only the answer 1 counts as success. Anything else undoes the steps here in reverse:
    // palette, record, then the server's handle.
    if (device->EnablePDEV(record, devmode, logicalAddress, patternCount, patterns, gdiInfoSize,
                           gdiInfo, devInfoSize, devInfo, hdev, deviceName, printer) != 1) {
      if (record->palette) EngDeletePalette(record->palette);
      delete record;
      g_server->ReleaseRenderDevice(handle);
      return;
    }
    held = record;
  });
}

BOOL ResetPDEV(DHPDEV old, DHPDEV fresh) {
  BOOL held = FALSE;
  return Guarded(held, [&] {
    GRenderDevice* device = DeviceOf(old);
    GRenderDevice* other = DeviceOf(fresh);
    // The old device takes over from the new one, so both handles must lead to a device; otherwise
    // the answer stays FALSE.
    if (device && other) held = device->ResetPDEV(other);
  });
}

void CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  // The engine expects no answer from this entry; the variable exists only because Guarded needs
  // one.
  BOOL held = FALSE;
  Guarded(held, [&] {
    if (GRenderDevice* device = DeviceOf(dhpdev)) device->CompletePDEV(hdev);
  });
}

void DisablePDEV(DHPDEV dhpdev) {
  BOOL held = FALSE;
  Guarded(held, [&] {
    auto* record = static_cast<DeviceRecord*>(dhpdev);
    if (!record || !record->device) return;
    // The device shuts down while its record is still whole. The palette goes next, then the
    // server's handle, and the record is deleted last because the handle is read from it.
    record->device->DisablePDEV();
    if (record->palette) EngDeletePalette(record->palette);
    // Cleared at once, so that the record does not keep a deleted palette if the release below
    // throws.
    record->palette = nullptr;
    if (g_server) g_server->ReleaseRenderDevice(static_cast<int32_t>(record->serverHandle));
    delete record;
  });
}

HSURF EnableSurface(DHPDEV dhpdev) {
  return Answer<HSURF>(dhpdev, [&](GRenderDevice* d) { return d->EnableSurface(); });
}

void DisableSurface(DHPDEV dhpdev) {
  BOOL held = FALSE;
  Guarded(held, [&] {
    if (GRenderDevice* device = DeviceOf(dhpdev)) device->DisableSurface();
  });
}

// The document and page entries go through Answer, so a surface that is not a device surface, or
// an exception in the device, gives FALSE.
BOOL StartDoc(SURFOBJ* surface, LPWSTR docName, DWORD jobId) {
  return Answer<BOOL>(surface, [&](GRenderDevice* d) { return d->StartDoc(docName, jobId); });
}

BOOL EndDoc(SURFOBJ* surface, FLONG flags) {
  return Answer<BOOL>(surface, [&](GRenderDevice* d) { return d->EndDoc(flags); });
}

BOOL StartPage(SURFOBJ* surface) {
  return Answer<BOOL>(surface, [&](GRenderDevice* d) { return d->StartPage(surface); });
}

BOOL SendPage(SURFOBJ* surface) {
  return Answer<BOOL>(surface, [&](GRenderDevice* d) { return d->SendPage(); });
}

BOOL RealizeBrush(BRUSHOBJ* brush, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask,
                  XLATEOBJ* xlate, ULONG hatch) {
  BOOL held = FALSE;
  return Guarded(held, [&] {
    GRenderDevice* device = DeviceOf(target);
    if (!device) return;
    SURFOBJ* surface = target;
    // The route decides which overload realises the brush: the device's own, or the one that also
    // takes the surface. Any other route leaves FALSE. Plain Guarded is used instead of Drawn, so
    // an exception leaves FALSE too.
    switch (device->RouteDrawingCall(surface, 3)) {
      case GDrawRoute::kDevice:
        held = device->RealizeBrush(brush, pattern, mask, xlate, hatch);
        break;
      case GDrawRoute::kBand:
        held = device->RealizeBrush(surface, brush, pattern, mask, xlate, hatch);
        break;
      default:
        break;
    }
  });
}

// This and the drawing entries below hand their arguments unchanged to the device's Route method
// of the same name. CopyBits alone has a case of its own before that.
BOOL StrokePath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                POINTL* brushOrigin, LINEATTRS* attrs, MIX mix) {
  return Drawn(surface, [&](GRenderDevice* d) {
    return d->RouteStrokePath(surface, path, clip, xform, brush, brushOrigin, attrs, mix);
  });
}

BOOL FillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin,
              MIX mix, FLONG options) {
  return Drawn(surface, [&](GRenderDevice* d) {
    return d->RouteFillPath(surface, path, clip, brush, brushOrigin, mix, options);
  });
}

BOOL StrokeAndFillPath(SURFOBJ* surface, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform,
                       BRUSHOBJ* stroke, LINEATTRS* attrs, BRUSHOBJ* fill, POINTL* brushOrigin,
                       MIX mix, FLONG options) {
  return Drawn(surface, [&](GRenderDevice* d) {
    return d->RouteStrokeAndFillPath(surface, path, clip, xform, stroke, attrs, fill, brushOrigin,
                                     mix, options);
  });
}

BOOL Paint(SURFOBJ* surface, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix) {
  return Drawn(surface, [&](GRenderDevice* d) {
    return d->RoutePaint(surface, clip, brush, brushOrigin, mix);
  });
}

BOOL BitBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
            RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush,
            POINTL* brushOrigin, ROP4 rop) {
  return Drawn(dst, [&](GRenderDevice* d) {
    return d->RouteBitBlt(dst, src, mask, clip, xlate, dstRect, srcPoint, maskPoint, brush,
                          brushOrigin, rop);
  });
}

BOOL StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                POINTL* maskPoint, ULONG mode) {
  return Drawn(dst, [&](GRenderDevice* d) {
    return d->RouteStretchBlt(dst, src, mask, clip, xlate, adjustment, htOrigin, dstRect, srcRect,
                              maskPoint, mode);
  });
}

BOOL CopyBits(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
              POINTL* srcPoint) {
  // A null destination skips this branch and gets FALSE from Drawn.
  if (dst && dst->iType != STYPE_DEVICE) {
    // The engine reads back from the page: the page reads as white.
    BOOL held = FALSE;
    return Guarded(held, [&] { held = EngEraseSurface(dst, dstRect, 0xFFFFFFFFu); });
  }
  return Drawn(dst, [&](GRenderDevice* d) {
    return d->RouteCopyBits(dst, src, clip, xlate, dstRect, srcPoint);
  });
}

BOOL StretchBltROP(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                   COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                   POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop) {
  return Drawn(dst, [&](GRenderDevice* d) {
    return d->RouteStretchBltROP(dst, src, mask, clip, xlate, adjustment, htOrigin, dstRect,
                                 srcRect, maskPoint, mode, brush, rop);
  });
}

BOOL TextOut(SURFOBJ* surface, STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra,
             RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix) {
  return Drawn(surface, [&](GRenderDevice* d) {
    return d->RouteTextOut(surface, str, font, clip, extra, opaque, fore, opaqueBrush, brushOrigin,
                           mix);
  });
}

void DestroyFont(FONTOBJ* font) {
  BOOL held = FALSE;
  // The engine passes only the font, with no surface to find a device from, so the call goes to a
  // static method.
  Guarded(held, [&] { GRenderDevice::DestroyFont(font); });
}

ULONG FontManagement(SURFOBJ* surface, FONTOBJ* font, ULONG mode, ULONG inSize, PVOID in,
                     ULONG outSize, PVOID out) {
  ULONG held = 0;
  return Guarded(held, [&] {
    if (!surface) {
      // Without a surface only the GETFACENAME support question is answered.
      if (mode == QUERYESCSUPPORT && inSize == 4 && in && *static_cast<const DWORD*>(in) == 0x201) {
        held = static_cast<ULONG>(GRenderDevice::PostScriptAvailable());
      }
      return;
    }
    if (GRenderDevice* device = DeviceOf(surface)) {
      held = device->FontManagement(font, mode, inSize, in, outSize, out);
    }
  });
}

ULONG Escape(SURFOBJ* surface, ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out) {
  return Answer<ULONG>(surface,
                       [&](GRenderDevice* d) { return d->Escape(code, inSize, in, outSize, out); });
}

// The clip and the rectangle are accepted because the engine's signature has them, but they are
// not passed on.
ULONG DrawEscape(SURFOBJ* surface, ULONG code, CLIPOBJ*, RECTL*, ULONG inSize, PVOID in) {
  return Answer<ULONG>(surface, [&](GRenderDevice* d) { return d->DrawEscape(code, inSize, in); });
}

BOOL StartBanding(SURFOBJ* surface, POINTL* origin) {
  return Answer<BOOL>(surface, [&](GRenderDevice* d) { return d->StartBanding(origin); });
}

BOOL NextBand(SURFOBJ* surface, POINTL* origin) {
  return Answer<BOOL>(surface, [&](GRenderDevice* d) { return d->NextBand(origin); });
}

// Leaves the colour to the engine's halftoning; nothing is written to the output array.
ULONG DitherColor(DHPDEV, ULONG, ULONG, ULONG*) { return DCR_HALFTONE; }

ULONG QueryPerBandInfo(SURFOBJ* surface, PERBANDINFO* info) {
  return Answer<ULONG>(surface, [&](GRenderDevice* d) { return d->QueryPerBandInfo(info); });
}

template <typename F>
PFN Entry(F f) {
  return reinterpret_cast<PFN>(f);
}

// The number of rows must equal kEntryCount. Too many do not compile, but too few leave zeroed
// rows, and index 0 is that of DrvEnablePDEV, here with a null function.
const DRVFN kTable[zkgr3::kEntryCount] = {
    {INDEX_DrvEnablePDEV, Entry(&EnablePDEV)},
    {INDEX_DrvResetPDEV, Entry(&ResetPDEV)},
    {INDEX_DrvCompletePDEV, Entry(&CompletePDEV)},
    {INDEX_DrvDisablePDEV, Entry(&DisablePDEV)},
    {INDEX_DrvEnableSurface, Entry(&EnableSurface)},
    {INDEX_DrvDisableSurface, Entry(&DisableSurface)},
    {INDEX_DrvStartDoc, Entry(&StartDoc)},
    {INDEX_DrvEndDoc, Entry(&EndDoc)},
    {INDEX_DrvStartPage, Entry(&StartPage)},
    {INDEX_DrvSendPage, Entry(&SendPage)},
    {INDEX_DrvRealizeBrush, Entry(&RealizeBrush)},
    {INDEX_DrvStrokePath, Entry(&StrokePath)},
    {INDEX_DrvFillPath, Entry(&FillPath)},
    {INDEX_DrvStrokeAndFillPath, Entry(&StrokeAndFillPath)},
    {INDEX_DrvPaint, Entry(&Paint)},
    {INDEX_DrvBitBlt, Entry(&BitBlt)},
    {INDEX_DrvStretchBlt, Entry(&StretchBlt)},
    {INDEX_DrvCopyBits, Entry(&CopyBits)},
    {INDEX_DrvStretchBltROP, Entry(&StretchBltROP)},
    {INDEX_DrvTextOut, Entry(&TextOut)},
    {INDEX_DrvDestroyFont, Entry(&DestroyFont)},
    {INDEX_DrvFontManagement, Entry(&FontManagement)},
    {INDEX_DrvEscape, Entry(&Escape)},
    {INDEX_DrvDrawEscape, Entry(&DrawEscape)},
    {INDEX_DrvStartBanding, Entry(&StartBanding)},
    {INDEX_DrvNextBand, Entry(&NextBand)},
    {INDEX_DrvDitherColor, Entry(&DitherColor)},
    {INDEX_DrvQueryPerBandInfo, Entry(&QueryPerBandInfo)},
};

// The kernel-mode table: the same entries in the same order, less the two
// its engine does not have.
struct KernelTable {
  DRVFN entries[zkgr3::kKernelEntryCount] = {};
  KernelTable() {
    ULONG n = 0;
    for (const DRVFN& fn : kTable) {
      if (fn.iFunc == INDEX_DrvStretchBltROP || fn.iFunc == INDEX_DrvQueryPerBandInfo) continue;
      // Nothing checks n against the array, so kKernelEntryCount must stay at kEntryCount less the
      // entries skipped above. Skipping another entry means changing that count as well.
      entries[n++] = fn;
    }
  }
};
// Must stay below kTable: the constructor copies from it, and objects of one source file are
// initialised in the order they are defined.
const KernelTable kKernelTable;

}  // namespace

// Null before the first successful Enable and again after DisableDriver.
GSpoolerProvider* GetSpoolerProvider() { return g_provider; }

namespace {

// When no rendering device is left, no job holds a font file: the pool lets
// them all go.
void EmptyFontFilePool() {
  if (GTTFontFilePool* pool = GTTFontFilePool::Instance()) pool->Reset();
}

}  // namespace

namespace zkgr3 {

// Does no work at load time; the services are set up when the engine enables the driver.
BOOL LibraryMain(HMODULE, DWORD, PVOID) { return TRUE; }

const DRVFN* GetDrvFnTable(ULONG& count) {
  count = kEntryCount;
  return kTable;
}

namespace {

// Fills in the engine's record, then sets up the factory, the server, the font file pool, the font
// lock and the spooler provider, in that order. A FALSE after the first check leaves the record
// filled in. It may run again: the pool and the provider are made only when missing.
BOOL Enable(ULONG engineVersion, ULONG size, DRVENABLEDATA* data, const DRVFN* table,
            ULONG count) {
  BOOL held = FALSE;
  try {
    // The record must hold the table pointer: a shorter one gets nothing.
    if (engineVersion < kDriverVersion || !data || size < sizeof(DRVENABLEDATA)) return FALSE;
    data->iDriverVersion = kDriverVersion;
    data->pdrvfn = const_cast<DRVFN*>(table);
    data->c = count;
    GRenderOSFactoryNT* factory = OSFactoryOnce();
    // The second test is needed because a factory that was handed in need not be the registered
    // one, and the next line works on the registered one.
    if (!factory || !GetOSFactory()) return FALSE;
    GetOSFactory()->SetEngineVersion(engineVersion);
    InstallNewHandler(1024);
    CreateDriverServer();
    g_server = GetDriverServer();
    if (!g_server) return FALSE;
    GDriverServer::SetLastDeviceReleasedHook(&EmptyFontFilePool);
    // The pool makes itself the process's pool; without it no text prints.
    if (!GTTFontFilePool::Instance()) new (std::nothrow) GTTFontFilePoolNT;
    // Asks the pool class again instead of testing the new pointer, which also covers a failed
    // allocation.
    if (!GTTFontFilePool::Instance()) return FALSE;
    GFontDatabase::CreateNumberingLock();
    // Registers the provider once per lifetime, so a repeated enable does not register it a second
    // time.
    if (!g_provider) {
      g_provider = new (std::nothrow) GSpoolerProvider;
      if (GProviderRegistry* registry = GetProviderRegistry()) {
        registry->Register(g_provider, RWCString(GSpoolerProvider::kRegisteredName));
      }
    }
    held = TRUE;
  } catch (...) {
    held = TRUE;
  }
  return held;
}

}  // namespace

// The user-mode way in: the full table, with the services factory found or made by OSFactoryOnce.
BOOL EnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data) {
  ULONG count = 0;
  const DRVFN* table = GetDrvFnTable(count);
  return Enable(engineVersion, size, data, table, count);
}

const DRVFN* GetKernelDrvFnTable(ULONG& count) {
  count = kKernelEntryCount;
  return kKernelTable.entries;
}

BOOL EnableKernelDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data,
                        GRenderOSFactoryNT* services) {
  if (!services) return FALSE;
  // Stored before Enable runs, because OSFactoryOnce looks here first. It stays set afterwards, so
  // later enables use it too, and this code does not delete it.
  g_givenFactory = services;
  ULONG count = 0;
  const DRVFN* table = GetKernelDrvFnTable(count);
  return Enable(engineVersion, size, data, table, count);
}

// Read at each EnablePDEV, so a change affects only devices enabled later. Null brings back the
// plain GPrinterIdentity.
void SetIdentityMaker(IdentityMaker maker) { g_identityMaker = maker; }

// Takes down what Enable set up, the server's spare devices and tables first. An exception ends
// the sequence at that point and is not passed on.
void DisableDriver() {
  try {
    if (g_server) {
      g_server->DropSpares();
      g_server->ClearTables();
    }
    // Unregistered before it is deleted, so that the registry does not hold a pointer to a dead
    // provider.
    if (GProviderRegistry* registry = GetProviderRegistry()) {
      registry->Unregister(RWCString(GSpoolerProvider::kRegisteredName));
    }
    delete g_provider;
    g_provider = nullptr;
    GFontDatabase::DeleteNumberingLock();
    GTTFontFilePool::DeletePool();
    RemoveNewHandler();
  } catch (...) {
  }
}

BOOL QueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, DWORD* needed) {
  if (mode != DRVQUERY_USERMODE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Written before the buffer is checked, so a caller can pass a null buffer to learn the size: it
  // gets FALSE with ERROR_INSUFFICIENT_BUFFER and the four bytes needed. An unsupported mode
  // leaves it untouched.
  if (needed) *needed = sizeof(DWORD);
  if (!buffer || size < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<DWORD*>(buffer) = 1;
  return TRUE;
}

}  // namespace zkgr3
