// The error device that stands in for a rendering device that could not
// be made.
#include "kmode/kmerrdev.h"

#include <gtest/gtest.h>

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
  BOOL EndDoc(FLONG) override {
    ++ended;
    return TRUE;
  }
  BOOL SendPage() override {
    ++sent;
    return TRUE;
  }
  int disabled = 0, surfaceDisabled = 0, ended = 0, sent = 0;
};

TEST(KmodeErrorDevice, EveryServiceFailsWithErrorFourteenAndReleasesPassOn) {
  auto* made = new InnerDevice;
  InnerDevice& inner = *made;
  GErrorDevice device(made);
  EXPECT_EQ(device.GetPrinterHandle(), nullptr);
  EXPECT_EQ(device.Inner(), &inner);

  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG answer;
  };
  const Case cases[] = {
      {"EnablePDEV",
       [&] {
         return device.EnablePDEV(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                  nullptr, nullptr, nullptr);
       },
       0},
      {"ResetPDEV", [&] { return device.ResetPDEV(nullptr); }, 0},
      {"StartDoc", [&] { return device.StartDoc(nullptr, 1); }, 0},
      {"StartPage", [&] { return device.StartPage(nullptr); }, 0},
      {"EndDoc", [&] { return device.EndDoc(0); }, 1},
      {"SendPage", [&] { return device.SendPage(); }, 1},
      {"TextOut",
       [&] {
         return device.TextOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0);
       },
       0},
      {"StrokePath",
       [&] { return device.StrokePath(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
       -1},
      {"FillPath", [&] { return device.FillPath(nullptr, nullptr, nullptr, nullptr, 0, 0); }, -1},
      {"StrokeAndFillPath",
       [&] {
         return device.StrokeAndFillPath(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0, 0);
       },
       -1},
      {"Paint", [&] { return device.Paint(nullptr, nullptr, nullptr, 0); }, 0},
      {"BitBlt",
       [&] {
         return device.BitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0xCCCC);
       },
       0},
      {"CopyBits", [&] { return device.CopyBits(nullptr, nullptr, nullptr, nullptr, nullptr); },
       0},
      {"Escape", [&] { return static_cast<LONG>(device.Escape(1, 0, nullptr, 0, nullptr)); }, 0},
      {"StartBanding", [&] { return device.StartBanding(nullptr); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngSetLastError(0);
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(EngGetLastError(), GErrorDevice::kError);
  }
  EXPECT_EQ(inner.ended, 1);
  EXPECT_EQ(inner.sent, 1);

  // Making a surface fails without an error; the releases reach the inner
  // device.
  EngSetLastError(0);
  EXPECT_EQ(device.EnableSurface(), nullptr);
  EXPECT_EQ(EngGetLastError(), 0u);
  device.DisableSurface();
  EXPECT_EQ(inner.surfaceDisabled, 1);
  EXPECT_EQ(device.DisablePDEV(), 5);
  EXPECT_EQ(inner.disabled, 1);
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
