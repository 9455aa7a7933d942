// Path, brush and clip translation of the rendering device.
// Filled in by the drawing work; until then every call is skipped as done.
#include "winnt/rdevice.h"

BOOL GRenderDevice::StrokePath(PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*,
                               MIX) {
  return TRUE;
}

BOOL GRenderDevice::FillPath(PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) { return TRUE; }

BOOL GRenderDevice::StrokeAndFillPath(PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*,
                                      BRUSHOBJ*, POINTL*, MIX, FLONG) {
  return TRUE;
}

BOOL GRenderDevice::Paint(CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX) { return TRUE; }

BOOL GRenderDevice::DrawPath(GPathSource*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*,
                             POINTL*, MIX, FLONG) {
  return TRUE;
}

GGraphic* GRenderDevice::TranslatePath(GPathSource*, FLONG, GGraphicBundle*) { return nullptr; }

bool GRenderDevice::IsRectanglePath(GPathSource*, const PATHDATA&) { return false; }

GGraphicBundle* GRenderDevice::MakeDrawingBundle(CLIPOBJ*, BRUSHOBJ*, POINTL*, BRUSHOBJ*, POINTL*,
                                                 LINEATTRS*, XFORMOBJ*, MIX) {
  return nullptr;
}

GGraphicBundle* GRenderDevice::MakeTextBundle(CLIPOBJ*, BRUSHOBJ*) { return nullptr; }

GPen* GRenderDevice::MakePen(BRUSHOBJ*, POINTL*, MIX, LINEATTRS*, XFORMOBJ*) { return nullptr; }

GJoint* GRenderDevice::MakeJoint(LINEATTRS*) { return nullptr; }

GCap* GRenderDevice::MakeCap(LINEATTRS*) { return nullptr; }

GBrush* GRenderDevice::MakeFillBrush(BRUSHOBJ*, POINTL*, MIX) { return nullptr; }

GBrush* GRenderDevice::MakeTextBrush(BRUSHOBJ*, POINTL*, MIX) { return nullptr; }

GClip* GRenderDevice::MakeClip(CLIPOBJ*) { return nullptr; }

GRasterOperation* GRenderDevice::MakeRasterOperation(MIX mix) { return RasterOperationFromMix(mix); }

GPaint* GRenderDevice::GetBrushPaint(BRUSHOBJ*, POINTL*, MIX) { return nullptr; }

GPaint* GRenderDevice::GetTextBrushPaint(BRUSHOBJ*, POINTL*, MIX) { return nullptr; }

BOOL GRenderDevice::RealizeBrush(SURFOBJ*, BRUSHOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
  return TRUE;
}

BOOL GRenderDevice::RealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
  return CheckCallState(kCallRealizeBrush) == 0;
}
