// Engine data a driver hands back: a bitmap whose fields the input changes
// after the engine made it, paths, clips, brushes, line attributes and
// rectangles made of the input, put through every rendering function and
// enumeration. The bitmap lies between guard bytes that nothing may touch.
#include <algorithm>
#include <cstring>
#include <vector>

#include "harness/harness.h"
#include "harness/input.h"
#include "platform/engine/engobj.h"
#include "rw/rwerr.h"

namespace {

using zkfuzz::Input;

// Braced initialisers are evaluated left to right, so the reads keep their order. Nothing sorts
// the corners: left may exceed right.
RECTL Rect(Input& in) { return RECTL{in.I32(), in.I32(), in.I32(), in.I32()}; }
RECTL SmallRect(Input& in) { return RECTL{in.I16(), in.I16(), in.I16(), in.I16()}; }

constexpr size_t kEngineGuard = 64;
constexpr uint8_t kEngineGuardByte = 0xA5;
const ULONG kEngineFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

// Builds a path of up to 11 operations, which the caller deletes. Three points are read for each
// operation even if it uses fewer, so the operation chosen does not shift the input that follows.
PATHOBJ* MakePath(Input& in) {
  PATHOBJ* p = EngCreatePath();
  const int ops = in.U8() % 12;
  for (int i = 0; i < ops; ++i) {
    POINTFIX pts[3];
    for (POINTFIX& pt : pts) {
      // Mostly near the bitmap, sometimes anywhere.
      const bool far = in.U8() & 1;
      // The remainder keeps its sign: -2500 gives -100. Coordinates are in sixteenths of a pixel,
      // so 1199 is just under 75 pixels, a little beyond the largest bitmap.
      pt = far ? POINTFIX{in.I32(), in.I32()} : POINTFIX{in.I16() % 1200, in.I16() % 1200};
    }
    switch (in.U8() % 5) {
      case 0: PATHOBJ_bMoveTo(p, pts[0]); break;
      case 1: PATHOBJ_bPolyLineTo(p, pts, 1 + i % 3); break;
      case 2: PATHOBJ_bPolyBezierTo(p, pts, 3); break;
      case 3: PATHOBJ_bCloseFigure(p); break;
      default: PATHOBJ_bPolyBezierTo(p, pts, 2); break;  // refused: not whole curves
    }
  }
  return p;
}

// Null stands for no clipping and is also the result when no path clip could be made. Other clips
// belong to the caller.
CLIPOBJ* MakeClip(Input& in, PATHOBJ* path, LONG w, LONG h) {
  switch (in.U8() % 4) {
    case 0: return nullptr;
    case 1: {
      // From 0 to 129 rectangles, so the empty list is covered too.
      std::vector<RECTL> rects(in.U8() % 130);
      for (RECTL& r : rects) r = SmallRect(in);
      return &zkeng::CreateRectClip(rects)->co;
    }
    case 2: {
      ZKEngClip* c = zkeng::CreatePathClip(path, 1 + in.U8() % 2, RECTL{0, 0, w, h});
      return c ? &c->co : nullptr;
    }
    default: {
      ZKEngClip* c = zkeng::CreateRectClip({SmallRect(in)});
      c->co.rclBounds = Rect(in);  // bounds narrowed anyhow
      return &c->co;
    }
  }
}

void Enumerate(CLIPOBJ* clip, PATHOBJ* path, Input& in) {
  std::vector<ULONG> buffer(64);
  // The buffer holds 64 * 4 = 256 bytes, so this is 0 to 255: within the buffer, but often no
  // whole number of records, or too small for one.
  const ULONG bytes = in.U8() % (buffer.size() * 4);
  if (clip) {
    const ULONG direction = in.U8() % 5;
    const ULONG limit = in.U8();
    CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, direction, limit);
    // The count bounds the loop should the enumeration keep reporting more, as it might when no
    // record fits.
    for (int guard = 0; guard < 10000 && CLIPOBJ_bEnum(clip, bytes, buffer.data()); ++guard) {
    }
    // The path handed out for a clip is the caller's to delete.
    EngDeletePath(CLIPOBJ_ppoGetPath(clip));
  }
  PATHOBJ_vEnumStartClipLines(path, clip, nullptr, nullptr);
  for (int guard = 0;
       guard < 100000 && PATHOBJ_bEnumClipLines(path, bytes, reinterpret_cast<CLIPLINE*>(buffer.data()));
       ++guard) {
  }
  PATHDATA data;
  PATHOBJ_vEnumStart(path);
  for (int guard = 0; guard < 10000 && PATHOBJ_bEnum(path, &data); ++guard) {
  }
}

}  // namespace

// The order of the reads is the input format: moving one changes what saved inputs mean.
ZkFuzzOutcome ZkFuzzEngine(const uint8_t* data, size_t size) {
  Input in(data, size);
  const ULONG format = kEngineFormats[in.U8() % 6];
  const bool topDown = in.U8() & 1;
  const LONG w = 1 + in.U8() % 64;
  const LONG h = 1 + in.U8() % 64;
  // Up to 12 spare bytes a row, so that the stride can be larger than the pixels need.
  const size_t row = zkeng::RowBytes(format, w) + 4 * (in.U8() % 4);
  std::vector<uint8_t> memory(row * h + 2 * kEngineGuard, kEngineGuardByte);
  uint8_t* bits = memory.data() + kEngineGuard;
  std::memset(bits, 0, row * h);
  HBITMAP bm = EngCreateBitmap(SIZEL{w, h}, static_cast<LONG>(row), format,
                               (topDown ? BMF_TOPDOWN : 0) | BMF_USERMEM, bits);
  // Reads in their own statements: arguments are evaluated in no set order.
  const SIZEL srcSize{1 + in.U8() % 16, 1 + in.U8() % 16};
  const ULONG srcFormat = kEngineFormats[in.U8() % 6];
  // With no stride and no memory given, the engine allocates the source itself; its fields are
  // left as made.
  HBITMAP src = EngCreateBitmap(srcSize, 0, srcFormat, BMF_TOPDOWN, nullptr);
  SURFOBJ* so = EngLockSurface(bm);
  SURFOBJ* ss = EngLockSurface(src);
  // The driver may have changed any field since.
  const uint8_t tamper = in.U8();
  // Each bit picks one field, so changes combine. The signed step can take a size below zero: 10
  // with -20 gives -10.
  if (tamper & 1) so->sizlBitmap.cx += static_cast<int8_t>(in.U8());
  if (tamper & 2) so->sizlBitmap.cy += static_cast<int8_t>(in.U8());
  if (tamper & 4) so->lDelta += static_cast<int8_t>(in.U8());
  if (tamper & 8) so->pvScan0 = static_cast<uint8_t*>(so->pvScan0) + in.I16();
  // Values 0 to 9 reach beyond the six formats that bitmaps are created with here.
  if (tamper & 16) so->iBitmapFormat = in.U8() % 10;

  PATHOBJ* path = MakePath(in);
  // w and h are the size at creation, not the fields changed above.
  CLIPOBJ* clip = MakeClip(in, path, w, h);
  zkeng::Brush* brush = zkeng::CreateBrush();
  switch (in.U8() % 3) {
    // 0xFFFFFFFF marks a brush that is not solid; the mask keeps a solid colour from taking that
    // value.
    case 0: brush->bo.iSolidColor = in.U32() & 0xFFFFFF; break;
    case 1:
      brush->bo.iSolidColor = 0xFFFFFFFF;
      brush->hatch = in.U8() % 7;
      brush->fore = in.U32();
      break;
    default:
      brush->bo.iSolidColor = 0xFFFFFFFF;
      // The brush borrows the source surface and must be deleted before it.
      brush->pattern = ss;
      break;
  }
  FLOAT_LONG styles[4];
  for (FLOAT_LONG& s : styles) s.e = in.F32();
  LINEATTRS la{};
  la.fl = in.U8() & 7;
  // Joins and end caps are defined for 0 to 2, so 3 tests an unknown one.
  la.iJoin = in.U8() % 4;
  la.iEndCap = in.U8() % 4;
  la.elWidth.e = in.F32();
  la.eMiterLimit = in.F32();
  // At most 4, the length of styles; a count of 0 goes with a null pointer.
  la.cstyle = in.U8() % 5;
  la.pstyle = la.cstyle ? styles : nullptr;
  zkeng::Xform* xform = zkeng::CreateXform(XFORML{in.F32(), in.F32(), in.F32(), in.F32(), 0.0f, 0.0f});
  POINTL origin{in.I16(), in.I16()};
  const MIX mix = in.U16();

  const FLONG fillMode = 1 + in.U8() % 2;
  EngFillPath(so, path, clip, &brush->bo, &origin, mix, fillMode);
  XFORMOBJ* pen = (in.U8() & 1) ? &xform->xo : nullptr;
  EngStrokePath(so, path, clip, pen, &brush->bo, &origin, &la, mix);
  EngPaint(so, clip, &brush->bo, &origin, mix);
  RECTL dst = (in.U8() & 1) ? Rect(in) : SmallRect(in);
  POINTL sp{in.I16(), in.I16()};
  // The mask, when there is one, is the source surface itself.
  SURFOBJ* mask = (in.U8() & 1) ? ss : nullptr;
  const ROP4 rop = in.U32();
  EngBitBlt(so, ss, mask, clip, nullptr, &dst, &sp, &sp, &brush->bo, &origin, rop);
  RECTL srcRect = SmallRect(in);
  EngStretchBlt(so, ss, nullptr, clip, nullptr, nullptr, nullptr, &dst, &srcRect, nullptr, HALFTONE);
  // Source and target are the same surface, so the two areas may overlap.
  EngCopyBits(so, so, clip, nullptr, &dst, &sp);
  const ULONG erase = in.U32();
  EngEraseSurface(so, &dst, erase);
  Enumerate(clip, path, in);

  // Works inwards from both ends: step 0 compares the first and last byte, step 63 the guard bytes
  // next to the pixels.
  for (size_t i = 0; i < kEngineGuard; ++i) {
    if (memory[i] != kEngineGuardByte || memory[memory.size() - 1 - i] != kEngineGuardByte) __builtin_trap();
  }
  zkeng::DeleteXform(xform);
  zkeng::DeleteBrush(brush);
  EngDeleteClip(clip);
  EngDeletePath(path);
  EngDeleteSurface(src);
  EngDeleteSurface(bm);
  // Complaints count as a refusal, though the rendering calls were all made.
  return RWInputErrorCount() ? kZkRefused : kZkRoundTripped;
}
