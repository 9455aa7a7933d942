// A whole job through the reference printer as the driver loads it: the
// model written to a printer store, the peripheral tree restored by the
// driver server, the job's commands sent to its printer node, whose PJL
// node and PCL 5 colour back end write into a memory channel. The bytes are
// checked whole against the job written out by hand, and the test-side
// reader must place every one of them.
#include <gtest/gtest.h>

#include <string>

#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pjl.h"
#include "model/refmodel.h"
#include "persist/countptr.h"
#include "services/drvsrvcs.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"
#include "support/refprinter.h"

namespace {
namespace refjob_test {

bool FixedClock(GDateTimeRecord& t, int16_t& offset) {
  t = GDateTimeRecord{2026, 12, 12, 18, 30, 5, 0, 6};
  offset = 60;
  return true;
}

struct ClockScope {
  ClockScope() { GPJL::SetClock(FixedClock); }
  ~ClockScope() { GPJL::SetClock(nullptr); }
};

// One page of the job as the application asked for it.
struct Page {
  int16_t paperId;
  int16_t orientation;
  int16_t source;
  const char* mediaType;
  int16_t duplex;
  int16_t copies;
};

class ReferenceJob : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = printer_.Services();
    ASSERT_NE(services_, nullptr);
    node_ = services_->GetPrinterNode();
    ASSERT_NE(node_, nullptr);
  }

  // The job's medium: the model's own for a listed paper, as the media
  // service hands it out, else a 4 x 6 inch custom size with the model's
  // margins; the media type is its device name.
  GMedia* Medium(int16_t paperId, int16_t orientation, const char* mediaType) {
    GMedia* listed = services_->GetMediaPool()->FindMedia(paperId, orientation, 600);
    auto* medium = listed ? new GMedia(*listed)
                          : new GMedia("Custom", {2400, 3600}, {2100, 3180}, {150, 120},
                                       orientation, paperId, 600, 600, 259);
    medium->SetKey(259);
    medium->SetDeviceName(mediaType);
    return medium;
  }

  // The answer's class; an error answer fails the test.
  uint32_t Send(GCommand* command) {
    GCommandRef result(node_->ProcessCommand(command));
    if (!result) return 0;
    if (result->ClassId() == GErrorCommand::kClassId) {
      ADD_FAILURE() << "error " << static_cast<GErrorCommand*>(result.Get())->GetErrorCode();
    }
    return result->ClassId();
  }

  ClockScope clock_;
  zktest::MemoryProvider provider_;
  zktest::ReferencePrinter printer_;
  GDriverServices* services_ = nullptr;
  GPeripheral* node_ = nullptr;
};

// The job written out by hand. A duplex (long-edge) job on plain paper:
// Letter portrait from the automatic tray, the same paper turned to
// landscape on the back of the sheet (no second page size, tray or media
// type), and a 4 x 6 inch custom size on glossy paper from the manual feed,
// one-sided, two copies.
const std::string kUEL = "\x1b%-12345X";
const std::string kExpected =
    kUEL +
    "@PJL JOB NAME=\"Report\"\r\n"
    "@PJL COMMENT \"OS Info:test\"\r\n"
    "@PJL SET JOBATTR=\"JobAcct4=20261212183005\"\r\n"
    // No MANUALDUPLEX: the duplex unit is installed, so the model keeps
    // manual duplexing (245) off although it offers it (1010).
    "@PJL SET DUPLEX=ON\r\n"
    "@PJL SET BINDING=LONGEDGE\r\n"
    "@PJL SET PAPER=Letter\r\n"
    "@PJL SET RESOLUTION=600\r\n"
    // The model has a two-bit mode (206 with 325 = 2).
    "@PJL SET BITSPERPIXEL=2\r\n"
    "@PJL ENTER LANGUAGE=PCL\r\n"
    // Reset, pixel placement, unit of measure and raster resolution.
    "\x1b" "E\x1b*l1R\x1b&u600D\x1b*t600R"
    // Page 1: portrait, automatic tray (7), plain paper (0), Letter (2),
    // registration 0; the halftone cell is 8 wide, the left margin 150
    // dots: the cursor goes to 8 - 149 mod 8 = 3; frame 4800 x 6180 dots.
    "\x1b&l0O\x1b&l7H\x1b&l0M\x1b&a0P\x1b&l2A\x1b&l0u0Z"
    "\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T"
    "\x1b&l1X\x0c"
    // Page 2: landscape; the paper is chosen as the portrait sheet, the
    // frame is the printable area as the page lies: 6180 x 4800 dots from
    // the top margin of 150 and the left margin of 300, which lies 180 dots
    // into the printer's logical page (120 dots from the edge).
    "\x1b&l1O\x1b&a0P\x1b&l0u0Z"
    "\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p180x150Y\x1b*c0T"
    "\x1b&l1X\x0c"
    // Page 3: simplex, manual feed (2), glossy (3), custom size 101 on the
    // front of a sheet: printable length (3180 dots) and width (2400 dots)
    // in decipoints, left offset (6120 - 3000) / 2 against the largest
    // custom size (5100 x 8400 dots), the width with a sixth of an inch.
    "\x1b&l0O\x1b&l0S\x1b&l2H\x1b&l3M\x1b&a0P\x1b&f2880i4320J\x1b&l101A"
    "\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c2520x3816Y\x1b*p0x120Y\x1b*c0T"
    "\x1b&l2X\x0c" +
    kUEL + "@PJL EOJ NAME=\"Report\"\r\n" + kUEL;

TEST_F(ReferenceJob, ThreePagesGoOutWholeAndReadBack) {
  auto* document = new GState(246);
  auto* resolution = new GState(249);
  resolution->Add(new GValueAttribute(600, 323));
  resolution->Add(new GValueAttribute(600, 324));
  resolution->Add(new GValueAttribute(2, 325));
  document->Add(resolution);
  document->Add(new GValueAttribute(2, 253));
  document->Add(new GStringAttribute("OS Info:test", 1007));
  document->Add(Medium(zkmodel::kLetter, 0, "Plain Paper"));
  ASSERT_EQ(Send(new GDocumentStart(u"Report", u"out", services_, document, 0)),
            GDocumentStart::kClassId);
  const Page pages[] = {
      {zkmodel::kLetter, 0, zkmodel::kAutoSelect, "Plain Paper", 2, 1},
      {zkmodel::kLetter, 90, zkmodel::kAutoSelect, "Plain Paper", 2, 1},
      {0x4000, 0, zkmodel::kManualFeed, "Glossy Photo", 0, 2},
  };
  for (const Page& page : pages) {
    auto* state = new GState(256);
    state->Add(new GValueAttribute(page.orientation, 265));
    state->Add(new GValueAttribute(page.duplex, 253));
    state->Add(new GValueAttribute(page.source, 258));
    state->Add(Medium(page.paperId, page.orientation, page.mediaType));
    ASSERT_EQ(Send(new GPageStart(state, 0)), GPageStart::kClassId);
    auto* end = new GState(256);
    end->Add(new GValueAttribute(page.copies, 257));
    ASSERT_EQ(Send(new GPageEnd(end, 0)), GPageEnd::kClassId);
  }
  ASSERT_EQ(Send(new GDocumentEnd(u"Report", u"out", new GState(246), 0)), GDocumentEnd::kClassId);
  EXPECT_EQ(provider_.log->ended, 1);
  EXPECT_EQ(provider_.log->aborted, 0);

  const std::string& bytes = provider_.log->bytes;
  EXPECT_EQ(bytes, kExpected);
  const zktest::PclReading reading = zktest::ReadPcl(bytes);
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  EXPECT_EQ(reading.text, "");
  EXPECT_EQ(reading.universalExits, 3);
  ASSERT_EQ(reading.pjl.size(), 10u);
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Report\"");
  EXPECT_EQ(reading.pjl[8], "@PJL ENTER LANGUAGE=PCL");
  EXPECT_EQ(reading.pjl.back(), "@PJL EOJ NAME=\"Report\"");
  EXPECT_EQ(reading.resets, 1);
  EXPECT_EQ(reading.unitOfMeasure, 600);
  EXPECT_EQ(reading.rasterResolution, 600);
  // What each page asked for: its size (none when unchanged), orientation,
  // copies, duplex and tray.
  struct Seen {
    int32_t paperSize, orientation, copies, duplex, source, left, top;
  };
  const Seen seen[] = {{2, 0, 1, -1, 7, 0, 120}, {-1, 1, 1, -1, -1, 180, 150}, {101, 0, 2, 0, 2, 0, 120}};
  ASSERT_EQ(reading.pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const zktest::PclPage& page = reading.pages[i];
    EXPECT_EQ(page.paperSize, seen[i].paperSize);
    EXPECT_EQ(page.orientation, seen[i].orientation);
    EXPECT_EQ(page.copies, seen[i].copies);
    EXPECT_EQ(page.duplex, seen[i].duplex);
    EXPECT_EQ(page.paperSource, seen[i].source);
    // Every page ends with the cursor at the printable area's corner.
    ASSERT_FALSE(page.cursor.empty());
    EXPECT_EQ(page.cursor.back(), (zktest::PclPoint{seen[i].left, seen[i].top}));
  }
}

}  // namespace refjob_test
}  // namespace
