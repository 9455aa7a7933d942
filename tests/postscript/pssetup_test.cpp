// The writer's page-device and setup settings: golden text of the
// page-device block over the settings, orientation, duplex and tumble; the
// marks that decide which lines a block carries; the colour-rendering
// installation with its screen line; the setup and page strings; and the
// page-setup coordinates by orientation, swap flag and mirror.
#include <gtest/gtest.h>

#include <string>

#include "postscript/pslib.h"
#include "pssink.h"

namespace {
namespace pssetup_test {

using zktest::WriterFixture;

// The lines go between "<<" and ">>" unchanged, so each one must bring its own CR LF; Block("")
// expects "<<>> setpagedevice". In PostScript the leading bracket pushes a mark, "stopped" catches
// an error raised inside the braces, and "cleartomark" drops whatever is left on the stack down to
// that mark.
std::string Block(const std::string& lines) {
  return "[{\r\n<<" + lines + ">> setpagedevice\r\n} stopped cleartomark\r\n";
}

TEST(PSPageDevice, EverySettingInItsOrder) {
  WriterFixture f;
  GPSLibWriter& w = f.writer;
  // Set in another order than they are written.
  w.SetExtendedPrintArea(1);
  w.SetLeanMode(1);
  // The integer settings do not share one encoding: 4 reads as true here and 0 as false in the
  // next test, while pre-rendering is true for 2 and false for 1, and collate and manual feed are
  // true for 1 and false for 2.
  w.SetPostRenderingEnhance(4);
  w.SetDuplex(0);
  w.SetCollate(1);
  w.SetCopies(3);
  w.SetMediaPosition(2);
  w.SetManualFeed(1);
  // Parentheses delimit a PostScript string, so the expected line has a backslash before both of
  // them.
  w.SetMediaType("Glossy (photo)");
  w.SetPageSize(612, 792);
  w.SetPreRenderingEnhance(2);
  w.SetHWResolution(600, 300);
  w.SetDeferredMediaSelection(true);
  ASSERT_TRUE(w.IsPageDeviceChanged());
  w.WritePageDevice();
  EXPECT_FALSE(w.IsPageDeviceChanged());
  EXPECT_EQ(f.Take(), Block("/DeferredMediaSelection true\r\n"
                            "/HWResolution [600 300]\r\n"
                            "/PreRenderingEnhance true\r\n"
                            "/PageSize [612 792] /ImagingBBox null\r\n"
                            "/MediaType (Glossy \\(photo\\))\r\n"
                            "/ManualFeed true\r\n"
                            "/MediaPosition 2\r\n"
                            "/NumCopies 3\r\n"
                            "/Collate true\r\n"
                            "/Duplex false\r\n"
                            "/PostRenderingEnhance true\r\n"
                            "/LeanMode true\r\n"
                            "/ExtendedPrintArea true\r\n"));
  // The marks were cleared: a block now is empty.
  w.WritePageDevice();
  EXPECT_EQ(f.Take(), Block(""));
}

TEST(PSPageDevice, FalseValuesAndNullMediaType) {
  WriterFixture f;
  GPSLibWriter& w = f.writer;
  // A setting given as false is still marked and written out as false; it is not dropped from the
  // block.
  w.SetDeferredMediaSelection(false);
  w.SetPreRenderingEnhance(1);
  // An empty media type is expected as the PostScript null object, not as the empty string ().
  w.SetMediaType("");
  w.SetManualFeed(2);
  w.SetCollate(2);
  w.SetPostRenderingEnhance(0);
  w.SetLeanMode(2);
  w.SetExtendedPrintArea(0);
  w.WritePageDevice();
  EXPECT_EQ(f.Take(), Block("/DeferredMediaSelection false\r\n/PreRenderingEnhance false\r\n"
                            "/MediaType null\r\n/ManualFeed false\r\n/Collate false\r\n"
                            "/PostRenderingEnhance false\r\n/LeanMode false\r\n"
                            "/ExtendedPrintArea false\r\n"));
}

TEST(PSPageDevice, MediaPositionsWithoutATrayAndCopiesBelowOneMarkNothing) {
  for (const int16_t position : {254, 255}) {
    // A new writer for each position, so that a mark left by one case cannot show up in the other.
    WriterFixture f;
    f.writer.SetMediaPosition(position);
    f.writer.SetCopies(0);
    f.writer.SetCopies(-2);
    EXPECT_FALSE(f.writer.IsPageDeviceChanged()) << position;
    EXPECT_EQ(f.writer.GetMediaPosition(), position);
    // Counts below one are refused, not stored: after 0 and -2 the getter still answers 1. The
    // tray position differs, since 254 and 255 are stored although they mark nothing.
    EXPECT_EQ(f.writer.GetCopies(), 1);
  }
}

TEST(PSPageDevice, DuplexByModeOrientationAndTumble) {
  // The printer picks the branch while it runs the job: the first pair of braces applies when
  // userdict holds FieryXJdict, the second when it does not. The two branches differ in their
  // tumble value.
  const char* kFieryLongFirst =
      "userdict /FieryXJdict known {/Duplex true /Tumble false}{/Duplex true /Tumble true} ifelse";
  const char* kFieryShortFirst =
      "userdict /FieryXJdict known {/Duplex true /Tumble true}{/Duplex true /Tumble false} ifelse";
  const struct {
    int16_t mode;
    uint8_t orientation;
    bool tumble;
    const char* text;
  } cases[] = {
      {1, 1, false, kFieryLongFirst},
      {1, 3, true, kFieryLongFirst},
      {1, 0, false, "/Duplex true /Tumble true"},
      {1, 2, false, "/Duplex true /Tumble true"},
      {1, 0, true, "/Duplex true /Tumble false"},
      {2, 1, false, kFieryShortFirst},
      {2, 3, false, kFieryShortFirst},
      {2, 1, true, "/Duplex true /Tumble false"},
      {2, 0, false, "/Duplex true /Tumble false"},
      {2, 2, true, "/Duplex true /Tumble false"},
      {0, 0, false, "/Duplex false"},
      {0, 1, true, "/Duplex false"},
      {3, 1, false, "/Duplex false"},
  };
  // At orientations 0 and 2 mode 1 writes the opposite of the tumble flag, while mode 2 writes
  // Tumble false with the flag set or clear. At 1 and 3 mode 1 writes the conditional text either
  // way, but mode 2 falls back to the plain text once the flag is set. Modes 0 and 3 turn duplex
  // off.
  for (const auto& c : cases) {
    WriterFixture f;
    f.writer.SetOrientation(c.orientation);
    f.writer.SetTumbleInversion(c.tumble);
    f.writer.SetDuplex(c.mode);
    f.writer.WritePageDevice();
    // Turning a new writer away from orientation 0 marks the page size too. No size was set, so
    // the line reads [0 0], and it stands before the duplex line.
    const std::string size =
        c.orientation != 0 ? "/PageSize [0 0] /ImagingBBox null\r\n" : std::string();
    // The orientation is widened to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(f.Take(), Block(size + c.text + "\r\n"))
        << c.mode << " " << int{c.orientation} << " " << c.tumble;
  }
}

TEST(PSPageDevice, PageSizeByOrientationAndSwapFlag) {
  const struct {
    uint8_t orientation;
    int32_t noSwap;
    int16_t width;
    int16_t height;
  } cases[] = {
      {0, 0, 612, 792}, {2, 0, 612, 792}, {1, 0, 792, 612},
      {3, 0, 792, 612}, {1, 1, 612, 792}, {3, 1, 612, 792},
  };
  // With orientation 1 and the flag clear, both 612 x 792 and 792 x 612 must come out as 792 x
  // 612; with the flag at 1 the same two inputs give 612 x 792. Both are set before the size,
  // which is arranged by them.
  for (const auto& c : cases) {
    for (const bool given : {false, true}) {
      WriterFixture f;
      f.writer.SetOrientation(c.orientation);
      f.writer.SetNoLandscapeSwap(c.noSwap);
      // Either way round in, arranged by orientation out.
      given ? f.writer.SetPageSize(792, 612) : f.writer.SetPageSize(612, 792);
      EXPECT_EQ(f.writer.GetPageWidth(), c.width);
      EXPECT_EQ(f.writer.GetPageHeight(), c.height);
    }
  }
}

TEST(PSPageDevice, SizeMarkedOnlyWhenThePairOrOrientationChanges) {
  WriterFixture f;
  GPSLibWriter& w = f.writer;
  w.SetPageSize(612, 792);
  w.WritePageDevice();
  // Drops the first block, so that the last comparison sees just what the orientation change
  // wrote.
  f.Take();
  w.SetPageSize(612, 792);
  EXPECT_FALSE(w.IsPageDeviceChanged());
  w.SetOrientation(0);
  EXPECT_FALSE(w.IsPageDeviceChanged());
  w.SetOrientation(1);
  // The arguments are the same as before, but orientation 1 arranges them as 792 x 612, and that
  // new pair is what the block must carry.
  w.SetPageSize(612, 792);
  ASSERT_TRUE(w.IsPageDeviceChanged());
  w.WritePageDevice();
  EXPECT_EQ(f.Take(), Block("/PageSize [792 612] /ImagingBBox null\r\n"));
}

TEST(PSSetup, ColorRenderingInstallAndScreen) {
  const struct {
    int16_t frequency;
    int16_t angle;
    const char* screen;
  } cases[] = {
      {1060, 450, "106.0 45.0 "},
      {850, 150, "85.0 15.0 "},
      {7, 905, "0.7 90.5 "},
  };
  // Frequency and angle are given in tenths: 1060 is written as 106.0, and 7 as 0.7 with its
  // leading zero.
  for (const auto& c : cases) {
    WriterFixture f;
    f.writer.SetScreenFrequency(c.frequency);
    f.writer.SetScreenAngle(c.angle);
    f.writer.WriteColorRenderingInstall();
    // The screen line follows the guarded block. With 106.0 45.0 on the stack, currentscreen adds
    // the current frequency, angle and spot procedure; the two "exch pop" pairs drop the current
    // frequency and angle, so setscreen takes the new numbers with the old procedure.
    EXPECT_EQ(f.Take(),
              std::string("[{\r\n<</PostRenderingEnhance false\r\n/Install\r\n{\r\n"
                          "/DefaultColorRendering600 /ColorRendering findresource "
                          "setcolorrendering\r\n"
                          "/DefaultHalftone600 /Halftone findresource sethalftone\r\n"
                          "{} settransfer false setstrokeadjust\r\n}\r\n>> setpagedevice\r\n"
                          "} stopped cleartomark\r\n") +
                  c.screen + "currentscreen exch pop exch pop setscreen\r\n");
  }
}

TEST(PSSetup, InstallIsWrittenInTheSetupOnlyWhenRequestedAndOn) {
  for (const int request : {0, 1, 2}) {
    WriterFixture f;
    // Request 0 makes no call at all, 1 asks with false and 2 with true; just the last may bring
    // the screen line into the prolog.
    if (request != 0) f.writer.RequestColorRenderingInstall(request == 2);
    f.writer.WriteProlog(false);
    const std::string out = f.Take();
    EXPECT_EQ(out.find("setscreen") != std::string::npos, request == 2) << request;
  }
}

TEST(PSSetup, SetupStringsAndColourModel) {
  WriterFixture f;
  f.writer.WriteSetupStrings();
  EXPECT_EQ(f.Take(), "<</ProcessColorModel /DeviceGray>> setpagedevice\r\n");
  // The second string is set before the first to show that the output order is fixed. A string not
  // set leaves no blank line, and one that was written stays set for the next call.
  f.writer.SetSetupString2("two");
  f.writer.SetColor(true);
  f.writer.WriteSetupStrings();
  EXPECT_EQ(f.Take(), "two\r\n<</ProcessColorModel /DeviceCMYK>> setpagedevice\r\n");
  f.writer.SetSetupString1("one");
  f.writer.WriteSetupStrings();
  EXPECT_EQ(f.Take(), "one\r\ntwo\r\n<</ProcessColorModel /DeviceCMYK>> setpagedevice\r\n");
}

TEST(PSSetup, PageStringsInEveryPageSetup) {
  WriterFixture f;
  // Unlike the setup strings, an empty page string keeps its place: the fifth one gives the bare
  // CR LF between b2 and b3.
  const RWCString strings[6] = {"a1", "b1", "a2", "b2", "", "b3"};
  f.writer.SetPageStrings(strings);
  for (int page = 0; page < 2; ++page) {
    f.writer.BeginPage();
    const std::string out = f.Take();
    EXPECT_NE(out.find("gsave\r\na1\r\nb1\r\na2\r\nb2\r\n\r\nb3\r\n/MOVE 1 def"), std::string::npos)
        << out;
  }
}

TEST(PSSetup, PageSetupCoordinatesByOrientation) {
  const struct {
    uint8_t orientation;
    int32_t noSwap;
    bool mirror;
    const char* text;
  } cases[] = {
      {0, 0, false, "AF\r\n0 792 AE\r\n.1200 -.1200 AC\r\n"},
      {1, 0, false, "AF\r\n0 612 AE\r\n.1200 -.1200 AC\r\n"},
      {1, 1, false, "AF\r\n90 AD\r\n.1200 -.1200 AC\r\n"},
      {2, 0, false, "AF\r\n612 0 AE\r\n180 AD\r\n.1200 -.1200 AC\r\n"},
      {3, 0, false, "AF\r\n792 0 AE\r\n180 AD\r\n.1200 -.1200 AC\r\n"},
      {3, 1, false, "AF\r\n270 AD\r\n.1200 -.1200 AC\r\n"},
      {0, 0, true, "AF\r\n[-1 0 0 1 612 0] concat\r\n0 792 AE\r\n.1200 -.1200 AC\r\n"},
  };
  // .1200 is 72 / 600, points per pixel at the resolution passed in. Orientation 1 without the
  // flag has 612 before AE because the page was arranged as 792 x 612 and its height is now 612.
  // The mirror matrix maps x to 612 - x, so the left edge 0 lands on 612.
  for (const auto& c : cases) {
    WriterFixture f;
    f.writer.SetOrientation(c.orientation);
    f.writer.SetNoLandscapeSwap(c.noSwap);
    f.writer.SetMirror(c.mirror);
    f.writer.SetPageSize(612, 792);
    f.writer.WritePageSetupCoordinates(600, 600);
    EXPECT_EQ(f.Take(), c.text) << int{c.orientation} << c.noSwap << c.mirror;
  }
  // Without a resolution no scale is written.
  WriterFixture f;
  // This writer has no page size either, and no AE line is expected.
  f.writer.WritePageSetupCoordinates(0, 0);
  EXPECT_EQ(f.Take(), "AF\r\n");
}

}  // namespace pssetup_test
}  // namespace
