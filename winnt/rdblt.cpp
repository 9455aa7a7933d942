// Block transfers of the rendering device.
// Filled in by the drawing work; until then every transfer is skipped as done.
#include "winnt/rdevice.h"

BOOL GRenderDevice::BitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*,
                           POINTL*, BRUSHOBJ*, POINTL*, ROP4, LONG, LONG) {
  return TRUE;
}

BOOL GRenderDevice::BitBlt(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                           BRUSHOBJ*, POINTL*, ROP4) {
  return TRUE;
}

BOOL GRenderDevice::StretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                               COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG) {
  return TRUE;
}

BOOL GRenderDevice::StretchBlt(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                               RECTL*, RECTL*, POINTL*, ULONG) {
  return TRUE;
}

BOOL GRenderDevice::CopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, LONG, LONG) {
  return TRUE;
}

BOOL GRenderDevice::CopyBits(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return TRUE; }

BOOL GRenderDevice::StretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*,
                                  COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*, POINTL*, ULONG,
                                  BRUSHOBJ*, ROP4) {
  return TRUE;
}

BOOL GRenderDevice::StretchBltROP(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*,
                                  POINTL*, RECTL*, RECTL*, POINTL*, ULONG, BRUSHOBJ*, ROP4) {
  return TRUE;
}

GBitmap* GRenderDevice::ConvertSourceToBitmap(SURFOBJ*, XLATEOBJ*, const RECTL&, bool, bool) {
  return nullptr;
}

HSURF GRenderDevice::PrepareSource(SURFOBJ*, SURFOBJ*&, XLATEOBJ*, const RECTL&, POINTL&, LONG,
                                   LONG) {
  return nullptr;
}
