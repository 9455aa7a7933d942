// The drawing-call router and the band manager's part of the page flow.
// The band manager itself is filled in by the drawing work; until then the
// device never bands and the band route draws nothing.
#include "winnt/rdevice.h"

GBandManager* GRenderDevice::MakeBandManager(GRenderDevice*) { return nullptr; }

void GRenderDevice::DeleteBandManager(GBandManager*) {}

void GRenderDevice::BandSetUp() { bandingSurface_ = false; }

void GRenderDevice::BandStartPage() {}

void GRenderDevice::BandFinishPage() {}

void GRenderDevice::BandDeleteBitmap() {}

SURFOBJ* GRenderDevice::BandSurface() const { return nullptr; }

GDrawRoute GRenderDevice::RouteDrawingCall(SURFOBJ*& surface, int32_t kind) {
  if (!surface || surface->iType != STYPE_DEVICE) return GDrawRoute::kEngine;
  if (kind == 0) return GDrawRoute::kDevice;
  const int16_t mode = GetGraphicsMode();
  bool band = false;
  if (kind == 1 || kind == 2) {
    band = mode == 3;
  } else if (kind >= 3 && kind <= 5) {
    band = mode == 2 || mode == 3;
  }
  if (!band) return GDrawRoute::kDevice;
  SURFOBJ* bandSurface = BandSurface();
  if (!bandSurface) return GDrawRoute::kNone;
  surface = bandSurface;
  return GDrawRoute::kBand;
}

BOOL GRenderDevice::StartBanding(POINTL* origin) {
  if (CheckCallState(kCallStartBanding) != 0) return FALSE;
  if (origin) *origin = POINTL{-1, -1};
  return TRUE;
}

BOOL GRenderDevice::NextBand(POINTL* origin) {
  if (CheckCallState(kCallNextBand) != 0) return FALSE;
  if (origin) *origin = POINTL{-1, -1};
  return TRUE;
}

BOOL GRenderDevice::QueryPerBandInfo(PERBANDINFO*) { return TRUE; }
