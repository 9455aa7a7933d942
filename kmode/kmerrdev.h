// GErrorDevice: the rendering device that stands in for one that could not
// be made. Every drawing and job service fails with the last error 14,
// except the block transfers onto an engine bitmap, drawn as on any device;
// the services that give resources back are passed on to the object it
// stands in for, which it owns.
#pragma once

#include "winnt/rdevice.h"

class GErrorDevice : public GRenderDevice {
 public:
  static constexpr ULONG kError = 14;

  // inner: what the device could not be made around (owned; may be null).
  explicit GErrorDevice(GDriverServices* inner);
  ~GErrorDevice() override;
  GErrorDevice(const GErrorDevice&) = delete;
  GErrorDevice& operator=(const GErrorDevice&) = delete;

  GDriverServices* Inner() const { return inner_; }

  int32_t BeginJob() override;
  int32_t EnablePDEV(DeviceRecord* record, const DEVMODEW* devmode, LPWSTR logicalAddress,
                     ULONG patternCount, HSURF* patterns, ULONG gdiInfoSize, ULONG* gdiInfo,
                     ULONG devInfoSize, DEVINFO* devInfo, HDEV hdev, LPWSTR deviceName,
                     HANDLE printer) override;
  BOOL ResetPDEV(GRenderDevice* fresh) override;
  void CompletePDEV(HDEV engineDevice) override;
  uint16_t DisablePDEV() override;
  HSURF EnableSurface() override;
  void DisableSurface() override;
  BOOL StartDoc(SURFOBJ* surface, LPWSTR docName, DWORD jobId) override;
  BOOL StartDoc(LPWSTR docName, DWORD jobId) override;
  BOOL EndDoc(SURFOBJ* surface, FLONG flags) override;
  BOOL EndDoc(FLONG flags) override;
  BOOL StartPage(SURFOBJ* surface) override;
  BOOL SendPage(SURFOBJ* surface) override;
  BOOL SendPage() override;
  BOOL TextOut(STROBJ* str, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
               BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix) override;
  BOOL StrokePath(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* brush,
                  POINTL* brushOrigin, LINEATTRS* attrs, MIX mix) override;
  BOOL FillPath(PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix,
                FLONG options) override;
  BOOL StrokeAndFillPath(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* xform, BRUSHOBJ* stroke,
                         LINEATTRS* attrs, BRUSHOBJ* fill, POINTL* brushOrigin, MIX mix,
                         FLONG options) override;
  BOOL Paint(CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix) override;
  // The engine-surface forms of BitBlt and CopyBits are the rendering
  // device's: they draw with the engine's own functions on a bitmap.
  using GRenderDevice::BitBlt;
  using GRenderDevice::CopyBits;
  BOOL BitBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
              POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin,
              ROP4 rop) override;
  BOOL StretchBlt(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                  COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                  POINTL* maskPoint, ULONG mode) override;
  BOOL StretchBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                  COLORADJUSTMENT* adjustment, POINTL* htOrigin, RECTL* dstRect, RECTL* srcRect,
                  POINTL* maskPoint, ULONG mode) override;
  BOOL CopyBits(SURFOBJ* src, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dstRect,
                POINTL* srcPoint) override;
  BOOL RealizeBrush(SURFOBJ* target, BRUSHOBJ* brush, SURFOBJ* pattern, SURFOBJ* mask,
                    XLATEOBJ* xlate, ULONG hatch) override;
  BOOL RealizeBrush(BRUSHOBJ* brush, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* xlate,
                    ULONG hatch) override;
  ULONG Escape(SURFOBJ* surface, ULONG code, ULONG inSize, PVOID in, ULONG outSize,
               PVOID out) override;
  ULONG Escape(ULONG code, ULONG inSize, PVOID in, ULONG outSize, PVOID out) override;
  ULONG DrawEscape(SURFOBJ* surface, ULONG code, ULONG inSize, PVOID in) override;
  ULONG DrawEscape(ULONG code, ULONG inSize, PVOID in) override;
  ULONG FontManagement(SURFOBJ* surface, FONTOBJ* font, ULONG mode, ULONG inSize, PVOID in,
                       ULONG outSize, PVOID out) override;
  ULONG FontManagement(FONTOBJ* font, ULONG mode, ULONG inSize, PVOID in, ULONG outSize,
                       PVOID out) override;
  BOOL StartBanding(SURFOBJ* surface, POINTL* origin) override;
  BOOL StartBanding(POINTL* origin) override;
  BOOL NextBand(SURFOBJ* surface, POINTL* origin) override;
  BOOL NextBand(POINTL* origin) override;

 private:
  GRenderDevice* InnerDevice() const;
  GDriverServices* inner_;
};
