/*
 * Answers drawing and job calls with failure, mostly through Fail, which also sets the last error.
 * The calls that end a page or document or release the surface and device go on to the inner
 * object's rendering device, when it has one. InnerDevice finds that device anew at each such
 * call, and the caller compares it with this object before forwarding.
 */
#include "kmode/kmerrdev.h"

namespace {

// Fails with the device's error: the answer given.
template <class T>
T Fail(T answer) {
  // Runs after the argument has been evaluated, so the device's error replaces any error a
  // forwarded call has set, even when that call succeeded.
  EngSetLastError(GErrorDevice::kError);
  return answer;
}

}  // namespace

GErrorDevice::GErrorDevice(GDriverServices* inner)
    : GRenderDevice(nullptr, RWWString(u"Error Device Name"), RWWString(u"Error Model Name"),
                    RWWString(u"Error Port Name"), 0),
      inner_(inner) {}

GErrorDevice::~GErrorDevice() {
  // An object that is its own inner must not delete itself a second time.
  if (inner_ != this) delete inner_;
}

GRenderDevice* GErrorDevice::InnerDevice() const {
  // Null when there is no inner object or when what it returns is not a rendering device; callers
  // must test for both this and themselves.
  return dynamic_cast<GRenderDevice*>(inner_ ? inner_->GetRenderDevice() : nullptr);
}

int32_t GErrorDevice::BeginJob() { return 0; }

int32_t GErrorDevice::EnablePDEV(DeviceRecord*, const DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG,
                                 ULONG*, ULONG, DEVINFO*, HDEV, LPWSTR, HANDLE) {
  // Fails before anything is written to the pattern, GDI info or device info buffers.
  return Fail(0);
}
BOOL GErrorDevice::ResetPDEV(GRenderDevice*) { return Fail(FALSE); }
void GErrorDevice::CompletePDEV(HDEV) {}

uint16_t GErrorDevice::DisablePDEV() {
  GRenderDevice* inner = InnerDevice();
  // Without the comparison, an inner object that leads back here would recurse without end. The
  // inner answer is returned as it is, and the last error is not set here.
  return inner && inner != this ? inner->DisablePDEV() : 0;
}

// A null surface handle tells the engine that enabling failed.
HSURF GErrorDevice::EnableSurface() { return nullptr; }

void GErrorDevice::DisableSurface() {
  GRenderDevice* inner = InnerDevice();
  if (inner && inner != this) inner->DisableSurface();
}

BOOL GErrorDevice::StartDoc(SURFOBJ*, LPWSTR, DWORD) { return Fail(FALSE); }
BOOL GErrorDevice::StartDoc(LPWSTR, DWORD) { return Fail(FALSE); }
// The form with a surface fails at once; only the form without one reaches the inner device.
BOOL GErrorDevice::EndDoc(SURFOBJ*, FLONG) { return Fail(FALSE); }

BOOL GErrorDevice::EndDoc(FLONG flags) {
  GRenderDevice* inner = InnerDevice();
  // The inner device's answer is kept, but the last error is set either way.
  return Fail(inner && inner != this ? inner->EndDoc(flags) : FALSE);
}

BOOL GErrorDevice::StartPage(SURFOBJ*) { return Fail(FALSE); }
BOOL GErrorDevice::SendPage(SURFOBJ*) { return Fail(FALSE); }

BOOL GErrorDevice::SendPage() {
  GRenderDevice* inner = InnerDevice();
  // As in EndDoc, the inner device gets to finish its page and its answer is returned with the
  // last error set.
  return Fail(inner && inner != this ? inner->SendPage() : FALSE);
}

BOOL GErrorDevice::TextOut(STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*,
                           POINTL*, MIX) {
  return Fail(FALSE);
}
BOOL GErrorDevice::StrokePath(PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*,
                              MIX) {
  // For path calls FALSE asks the engine to break the path into simpler calls and try again;
  // DDI_ERROR reports a failure and stops that. It is not zero, so a test for FALSE alone does not
  // catch it.
  return Fail(static_cast<BOOL>(DDI_ERROR));
}
BOOL GErrorDevice::FillPath(PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) {
  return Fail(static_cast<BOOL>(DDI_ERROR));
}
BOOL GErrorDevice::StrokeAndFillPath(PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*,
                                     BRUSHOBJ*, POINTL*, MIX, FLONG) {
  return Fail(static_cast<BOOL>(DDI_ERROR));
}
BOOL GErrorDevice::Paint(CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX) { return Fail(FALSE); }
BOOL GErrorDevice::BitBlt(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                          BRUSHOBJ*, POINTL*, ROP4) {
  // Only the form without a destination surface is refused; the one that takes a destination stays
  // with the base class. CopyBits is split the same way, while both forms of StretchBlt fail.
  return Fail(FALSE);
}
BOOL GErrorDevice::StretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                              COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG) {
  return Fail(FALSE);
}
BOOL GErrorDevice::StretchBlt(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*,
                              POINTL*, RECTL*, RECTL*, POINTL*, ULONG) {
  return Fail(FALSE);
}
BOOL GErrorDevice::CopyBits(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) {
  return Fail(FALSE);
}
BOOL GErrorDevice::RealizeBrush(SURFOBJ*, BRUSHOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
  return Fail(FALSE);
}
BOOL GErrorDevice::RealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
  return Fail(FALSE);
}
// Zero is also the answer for an unsupported escape, so a query for support finds none.
ULONG GErrorDevice::Escape(SURFOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return Fail(0u); }
ULONG GErrorDevice::Escape(ULONG, ULONG, PVOID, ULONG, PVOID) { return Fail(0u); }
ULONG GErrorDevice::DrawEscape(SURFOBJ*, ULONG, ULONG, PVOID) { return Fail(0u); }
ULONG GErrorDevice::DrawEscape(ULONG, ULONG, PVOID) { return Fail(0u); }
ULONG GErrorDevice::FontManagement(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) {
  return Fail(0u);
}
ULONG GErrorDevice::FontManagement(FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) {
  return Fail(0u);
}
BOOL GErrorDevice::StartBanding(SURFOBJ*, POINTL*) { return Fail(FALSE); }
BOOL GErrorDevice::StartBanding(POINTL*) { return Fail(FALSE); }
BOOL GErrorDevice::NextBand(SURFOBJ*, POINTL*) { return Fail(FALSE); }
BOOL GErrorDevice::NextBand(POINTL*) { return Fail(FALSE); }
