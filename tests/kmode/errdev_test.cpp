// The error device that stands in for a rendering device that could not
// be made.
#include "kmode/kmerrdev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "kmode/kmosfact.h"

namespace {
namespace errdev_test {

// The device the error device stands in for: records what reaches it.
class InnerDevice : public GRenderDevice {
 public:
  InnerDevice() : GRenderDevice(nullptr, RWWString(u"Inner"), RWWString(u"Model"), RWWString(u"Port"), 0) {}
  uint16_t DisablePDEV() override {
    ++disabled;
    return 5;
  }
  void DisableSurface() override { ++surfaceDisabled; }
  using GRenderDevice::EndDoc;
  using GRenderDevice::SendPage;
  BOOL EndDoc(FLONG) override {
    ++ended;
    return answer;
  }
  BOOL SendPage() override {
    ++sent;
    return answer;
  }
  int disabled = 0, surfaceDisabled = 0, ended = 0, sent = 0;
  BOOL answer = TRUE;
};

TEST(KmodeErrorDevice, EveryRowOfItsTableAnswers) {
  auto* made = new InnerDevice;
  InnerDevice& inner = *made;
  GErrorDevice device(made);
  EXPECT_EQ(device.GetPrinterHandle(), nullptr);
  EXPECT_EQ(device.Inner(), &inner);
  SURFOBJ surface{};
  POINTL origin{};
  // The engine's bitmaps for the engine-surface block transfers: a white
  // destination and a black source.
  const HSURF dstHandle = EngCreateBitmap(SIZEL{4, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  const HSURF srcHandle = EngCreateBitmap(SIZEL{4, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* dst = EngLockSurface(dstHandle);
  SURFOBJ* src = EngLockSurface(srcHandle);
  ASSERT_NE(dst, nullptr);
  ASSERT_NE(src, nullptr);
  std::memset(dst->pvBits, 0xFF, dst->cjBits);
  std::memset(src->pvBits, 0x00, src->cjBits);
  RECTL left{0, 0, 2, 4};
  RECTL right{2, 0, 4, 4};
  POINTL at{0, 0};
  const auto pixel = [&](LONG x) { return static_cast<const uint8_t*>(dst->pvScan0)[x * 3]; };

  // Each operation in each of its forms: its answer, the last error it
  // leaves, and whether it reaches the inner device (which answers TRUE).
  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG answer;
    int* passedOn;
    ULONG error = GErrorDevice::kError;
  };
  const Case cases[] = {
      {"EnablePDEV",
       [&] {
         return device.EnablePDEV(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                  nullptr, nullptr, nullptr);
       },
       0, nullptr},
      {"ResetPDEV", [&] { return device.ResetPDEV(nullptr); }, 0, nullptr},
      {"StartDoc, bitmap form", [&] { return device.StartDoc(&surface, nullptr, 1); }, 0, nullptr},
      {"StartDoc, device form", [&] { return device.StartDoc(nullptr, 1); }, 0, nullptr},
      {"EndDoc, bitmap form", [&] { return device.EndDoc(&surface, 0); }, 0, nullptr},
      {"EndDoc, device form", [&] { return device.EndDoc(0); }, 1, &inner.ended},
      {"StartPage, device form", [&] { return device.StartPage(&surface); }, 0, nullptr},
      {"SendPage, bitmap form", [&] { return device.SendPage(&surface); }, 0, nullptr},
      {"SendPage, device form", [&] { return device.SendPage(); }, 1, &inner.sent},
      {"TextOut",
       [&] {
         return device.TextOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0);
       },
       0, nullptr},
      {"StrokePath",
       [&] { return device.StrokePath(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
       -1, nullptr},
      {"FillPath", [&] { return device.FillPath(nullptr, nullptr, nullptr, nullptr, 0, 0); }, -1,
       nullptr},
      {"StrokeAndFillPath",
       [&] {
         return device.StrokeAndFillPath(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0, 0);
       },
       -1, nullptr},
      {"Paint", [&] { return device.Paint(nullptr, nullptr, nullptr, 0); }, 0, nullptr},
      {"BitBlt, device form",
       [&] {
         return device.BitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0xCCCC);
       },
       0, nullptr},
      // The engine-surface forms draw on the engine's bitmap, as they do
      // on any device, and set no error.
      {"BitBlt, bitmap form",
       [&] {
         return device.BitBlt(dst, src, nullptr, nullptr, nullptr, &left, &at, nullptr, nullptr,
                              nullptr, 0xCCCC, 4, 4);
       },
       1, nullptr, 0},
      {"CopyBits, bitmap form",
       [&] { return device.CopyBits(dst, src, nullptr, nullptr, &right, &at, 4, 4); }, 1,
       nullptr, 0},
      {"StretchBlt, bitmap form",
       [&] {
         return device.StretchBlt(&surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0);
       },
       0, nullptr},
      {"StretchBlt, device form",
       [&] {
         return device.StretchBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0);
       },
       0, nullptr},
      {"CopyBits, device form",
       [&] { return device.CopyBits(nullptr, nullptr, nullptr, nullptr, nullptr); }, 0, nullptr},
      {"RealizeBrush, bitmap form",
       [&] { return device.RealizeBrush(&surface, nullptr, nullptr, nullptr, nullptr, 0); }, 0,
       nullptr},
      {"RealizeBrush, device form",
       [&] { return device.RealizeBrush(nullptr, nullptr, nullptr, nullptr, 0); }, 0, nullptr},
      {"Escape, bitmap form",
       [&] { return static_cast<LONG>(device.Escape(&surface, 1, 0, nullptr, 0, nullptr)); }, 0,
       nullptr},
      {"Escape, device form",
       [&] { return static_cast<LONG>(device.Escape(1, 0, nullptr, 0, nullptr)); }, 0, nullptr},
      {"DrawEscape, bitmap form",
       [&] { return static_cast<LONG>(device.DrawEscape(&surface, 1, 0, nullptr)); }, 0, nullptr},
      {"DrawEscape, device form",
       [&] { return static_cast<LONG>(device.DrawEscape(1, 0, nullptr)); }, 0, nullptr},
      {"FontManagement, bitmap form",
       [&] {
         return static_cast<LONG>(
             device.FontManagement(&surface, nullptr, 1, 0, nullptr, 0, nullptr));
       },
       0, nullptr},
      {"FontManagement, device form",
       [&] {
         return static_cast<LONG>(device.FontManagement(nullptr, 1, 0, nullptr, 0, nullptr));
       },
       0, nullptr},
      {"StartBanding, bitmap form", [&] { return device.StartBanding(&surface, &origin); }, 0,
       nullptr},
      {"StartBanding, device form", [&] { return device.StartBanding(&origin); }, 0, nullptr},
      {"NextBand, bitmap form", [&] { return device.NextBand(&surface, &origin); }, 0, nullptr},
      {"NextBand, device form", [&] { return device.NextBand(&origin); }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = c.passedOn ? *c.passedOn : 0;
    const int otherBefore = inner.ended + inner.sent;
    EngSetLastError(0);
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(EngGetLastError(), c.error);
    if (c.passedOn) {
      EXPECT_EQ(*c.passedOn, before + 1);
    } else {
      EXPECT_EQ(inner.ended + inner.sent, otherBefore);
    }
  }

  // Both halves of the bitmap took the source's black.
  EXPECT_EQ(pixel(0), 0);
  EXPECT_EQ(pixel(3), 0);
  EngUnlockSurface(dst);
  EngUnlockSurface(src);
  EngDeleteSurface(dstHandle);
  EngDeleteSurface(srcHandle);

  // The rows that set no error: starting a job and completing the device
  // do nothing, making a surface fails; the releases reach the inner
  // device.
  EngSetLastError(0);
  EXPECT_EQ(device.BeginJob(), 0);
  device.CompletePDEV(nullptr);
  EXPECT_EQ(device.EnableSurface(), nullptr);
  EXPECT_EQ(EngGetLastError(), 0u);
  device.DisableSurface();
  EXPECT_EQ(inner.surfaceDisabled, 1);
  EXPECT_EQ(device.DisablePDEV(), 5);
  EXPECT_EQ(inner.disabled, 1);
}

// The inner device's own answer to the two operations passed on is the
// error device's answer.
TEST(KmodeErrorDevice, PassedOnOperationsAnswerWhatTheInnerDeviceAnswers) {
  auto* made = new InnerDevice;
  made->answer = FALSE;
  GErrorDevice device(made);
  EngSetLastError(0);
  EXPECT_EQ(device.EndDoc(0), FALSE);
  EXPECT_EQ(EngGetLastError(), GErrorDevice::kError);
  EXPECT_EQ(device.SendPage(), FALSE);
  EXPECT_EQ(made->ended, 1);
  EXPECT_EQ(made->sent, 1);
}

// Made around the device that could not be made, which it then owns (the
// address sanitizer finds a leak or a double delete otherwise).
TEST(KmodeErrorDevice, TheKernelServicesMakeItAroundTheDevice) {
  auto* inner = new InnerDevice;
  GKMOSFactory factory;
  std::unique_ptr<GDriverServices> made(factory.MakeErrorDevice(inner));
  auto* device = dynamic_cast<GErrorDevice*>(made.get());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Inner(), inner);
  // Nothing made: it stands in all the same.
  std::unique_ptr<GDriverServices> alone(factory.MakeErrorDevice(nullptr));
  auto* standIn = dynamic_cast<GErrorDevice*>(alone.get());
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(standIn->Inner(), nullptr);
  EngSetLastError(0);
  EXPECT_EQ(standIn->StartDoc(nullptr, 1), FALSE);
  EXPECT_EQ(EngGetLastError(), GErrorDevice::kError);
}

}  // namespace errdev_test
}  // namespace
