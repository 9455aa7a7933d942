// The PCL 5 colour back end's job and page framing: golden bytes of the
// document and page commands over orientations, sides, duplex and custom
// sizes; the context switch and cursor cache; the output stream's sink and
// its failures; pass-through data; the stored form; and a whole job through
// the printer node, read back by the test-side PCL reader.
#include "pcl5/pcl5e.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/bundle.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/periprox.h"
#include "jobstream/pjl.h"
#include "jobstream/printer.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/xform.h"
#include "pcl5model.h"
#include "persist/outchan.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"

namespace {
namespace pcl5e_test {

using namespace std::string_literals;
using zktest::Pcl5Page;

// A back end that counts its page colour set-ups.
class CountingPcl5e : public GPcl5e {
 public:
  // Incremented by the RunPageColorSetup override below, so a test can tell whether a page start
  // ran the hook without any colour set-up bytes getting into the golden strings.
  int colorSetups = 0;
  using GPcl5e::colorMode_;
  using GPcl5e::pendingPCL_;
  using GPcl5e::rasterOperation_;
  using GPcl5e::sourceTransparent_;
  using GPcl5e::userPatternId_;

 protected:
  // Overrides the hook without calling the base version, so the expected page bytes in this suite
  // hold framing commands only.
  void RunPageColorSetup() override { ++colorSetups; }
};

// A back end on its own with the model's configuration, writing into a
// memory channel it opens itself.
struct BackEnd {
  // Declared first so that it exists before the back end opens a channel and, as members are
  // destroyed in reverse order, outlives the back end that hold releases.
  zktest::MemoryProvider provider;
  // The raw pointer gives tests the concrete type with its counter and exposed members. It must
  // stay declared before hold, which is initialised from it and keeps the object alive.
  CountingPcl5e* pcl = new CountingPcl5e;
  GCountedPtr hold{pcl};

  explicit BackEnd(const zktest::Pcl5ModelOptions& options = {}) {
    pcl->SetConfiguration(zktest::Pcl5Configuration(options));
  }

  // The answer's error code, 0 when it is not an error.
  uint16_t Send(GCommand* command) {
    // The answer is wrapped at once so that it is released on either return. A null answer and an
    // answer of another class both come back as 0, so 0 means "no error reported", not "an answer
    // came".
    GCommandRef result(pcl->ProcessCommand(command));
    if (result && result->ClassId() == GErrorCommand::kClassId) {
      return static_cast<GErrorCommand*>(result.Get())->GetErrorCode();
    }
    return 0;
  }
  // When a state is given it is used as it is and duplex is ignored; a test that needs both has to
  // put the duplex value into its own state.
  uint16_t Start(int16_t duplex = 0, GState* state = nullptr) {
    return Send(new GDocumentStart(u"doc", u"out", nullptr,
                                   state ? state : zktest::Pcl5DocumentState(duplex), 0));
  }
  uint16_t Page(const Pcl5Page& page) { return Send(new GPageStart(zktest::Pcl5PageState(page), 0)); }
  // The copy count travels as attribute 257 inside a state with id 256. With copies 2 the page end
  // writes "\x1b&l2X" before the form feed, as LetterPortraitGolden checks.
  uint16_t EndPage(int16_t copies = 1) {
    auto* state = new GState(256);
    state->Add(new GValueAttribute(copies, 257));
    return Send(new GPageEnd(state, 0));
  }
  uint16_t End() { return Send(new GDocumentEnd(u"doc", u"out", zktest::Pcl5DocumentState(), 0)); }
  // What reached the channel since the last call.
  std::string Take() {
    // Flushing comes first because commands collect in the back end's stream buffer; without it
    // the log would lack the latest bytes. Clearing the log then makes the next call return only
    // what is new. The flush itself counts as a channel write, which matters to tests that arm
    // failFrom.
    pcl->Flush();
    std::string bytes = provider.log->bytes;
    provider.log->bytes.clear();
    return bytes;
  }
};

// The literal is split after the escape because a hex escape takes as many hex digits as follow
// it, so "\x1bE" would be read as one oversized character. The four commands are reset, pixel
// placement, unit of measure and raster resolution.
const std::string kReset = "\x1b" "E\x1b*l1R\x1b&u600D\x1b*t600R";

// ------------------------------------------------------------ document

TEST(Pcl5eDocument, StartWritesResetUnitsAndResolution) {
  BackEnd b;
  ASSERT_EQ(b.Start(), 0);
  EXPECT_EQ(b.Take(), kReset);
  // The resolution is held by the back end as well as written, since later steps convert dots to
  // decipoints and plotter units with it.
  EXPECT_EQ(b.pcl->GetXResolution(), 600);
  EXPECT_TRUE(b.pcl->IsInDocument());
}

TEST(Pcl5eDocument, DeviceSettingOneOffLeavesOutPixelPlacement) {
  // The list replaces the default settings, so naming only 2 switches 1 off, and "\x1b*l1R"
  // disappears from between the reset and the unit of measure.
  BackEnd b({.deviceSettings = {2}});
  auto* state = zktest::Pcl5DocumentState(0, 300);
  // Attributes 901 and 900 get different values so that the output shows which is which: 901 with
  // 3 becomes "\x1b*o3M" and 900 with -2 becomes "\x1b&b-2F", sign included.
  state->Add(new GValueAttribute(3, 901));
  state->Add(new GValueAttribute(-2, 900));
  ASSERT_EQ(b.Start(0, state), 0);
  EXPECT_EQ(b.Take(), "\x1b" "E\x1b&u300D\x1b*t300R\x1b*o3M\x1b&b-2F");
}

TEST(Pcl5eDocument, MissingOrZeroResolutionFallsBackTo600) {
  // Zero and a negative value are both refused as resolutions; the case after the loop covers a
  // state that has no resolution attribute at all.
  for (const int16_t resolution : {0, -300}) {
    BackEnd b;
    ASSERT_EQ(b.Start(0, zktest::Pcl5DocumentState(0, resolution)), 0);
    EXPECT_EQ(b.Take(), kReset) << resolution;
  }
  BackEnd b;
  ASSERT_EQ(b.Start(0, new GState(246)), 0);
  EXPECT_EQ(b.Take(), kReset);
}

TEST(Pcl5eDocument, ExtraStringsGoStraightToTheChannelAtStartAndEnd) {
  BackEnd b;
  auto* state = zktest::Pcl5DocumentState();
  // The composite with id 986 holds the extra strings, which are written in the order they were
  // added and with nothing between them.
  auto* strings = new GAttributeComposite(986);
  strings->Add(new GStringAttribute("one", 0));
  // The percent signs and "#1B" would mean something in a command template. They must come out
  // unchanged, which shows that these strings bypass template expansion.
  strings->Add(new GStringAttribute("two%%#1B", 0));
  state->Add(strings);
  ASSERT_EQ(b.Start(0, state), 0);
  // Read from the log directly, not through Take, because Take would flush and hide whether the
  // strings had reached the channel by themselves. The reset bytes stand first, so the buffered
  // commands are flushed before the strings go out.
  EXPECT_EQ(b.provider.log->bytes, kReset + "onetwo%%#1B");
  b.provider.log->bytes.clear();
  ASSERT_EQ(b.End(), 0);
  // Merged into the back end's document state, they come again at the end.
  EXPECT_EQ(b.provider.log->bytes, "onetwo%%#1B");
  // A successful document end closes the channel normally, without an abort, and deletes it
  // because the back end opened it itself.
  EXPECT_EQ(b.provider.log->ended, 1);
  EXPECT_EQ(b.provider.log->aborted, 0);
  EXPECT_EQ(b.provider.log->deleted, 1);
}

// ----------------------------------------------------------------- pages

TEST(Pcl5ePage, LetterPortraitGolden) {
  BackEnd b;
  b.Start();
  // Drops the document start bytes so that the golden string below begins with the page's first
  // command.
  b.Take();
  ASSERT_EQ(b.Page({}), 0);
  // The frame is the printable area in decipoints, 720 to the inch. Letter at 600 dpi is 5100 x
  // 6600 dots; less 150 on each side and 120 and 300 at the ends that leaves 4800 x 6180, and 4800
  // * 720 / 600 = 5760 while 6180 * 720 / 600 = 7416.
  EXPECT_EQ(b.Take(),
            "\x1b&l0O"            // orientation
            "\x1b&a0P"            // print direction
            "\x1b&l2A"            // the form's selection template
            "\x1b&l0u0Z"          // registration offsets
            "\x1b&l0E"            // top margin
            "\x1b*p3x14Y"         // cursor on the halftone cell
            "\x1b*pR"             // pattern reference point
            "\x1b*c5760x7416Y"    // picture frame in decipoints
            "\x1b*p0x120Y\x1b*c0T");
  EXPECT_TRUE(b.pcl->IsInPage());
  ASSERT_EQ(b.EndPage(2), 0);
  EXPECT_EQ(b.Take(), "\x1b&l2X\x0c");
  // The page end lets go of the medium, so code that runs between pages must expect a null pointer
  // here.
  EXPECT_EQ(b.pcl->PageMedium(), nullptr);
}

TEST(Pcl5ePage, SamePaperTwiceWritesNoSecondSize) {
  BackEnd b;
  b.Start();
  b.Page({});
  b.EndPage();
  b.Take();
  ASSERT_EQ(b.Page({}), 0);
  const std::string second = b.Take();
  // The paper size is remembered across page ends and only a change is written. The other framing
  // commands are repeated on each page, as the full string below shows.
  EXPECT_EQ(second.find("\x1b&l2A"), std::string::npos);
  EXPECT_EQ(second,
            "\x1b&l0O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T");
  b.EndPage();
  // A different paper brings the size command back, which proves the omission above depends on a
  // comparison and is not a once-per-document rule.
  ASSERT_EQ(b.Page({.paperId = zktest::kA4}), 0);
  EXPECT_NE(b.Take().find("\x1b&l26A"), std::string::npos);
}

// The printer's logical page starts a quarter inch from the side of a
// portrait sheet and a fifth from that of a landscape one (71 and 59 dots
// at 300 dpi on metric papers); the frame starts at the printable area,
// wherever that lies from the logical page.
struct FrameStartCase {
  // Paper and orientation together decide the expected cursor, since turning the sheet changes
  // both which margin lies on the left and how far in the logical page starts.
  int16_t paperId;
  int16_t orientation;
  const char* frame;  // the cursor before the frame's anchor
};

class Pcl5eFrameStart : public ::testing::TestWithParam<FrameStartCase> {};

TEST_P(Pcl5eFrameStart, IsThePrintableAreasCorner) {
  const FrameStartCase& c = GetParam();
  BackEnd b;
  b.Start();
  ASSERT_EQ(b.Page({.paperId = c.paperId, .orientation = c.orientation}), 0);
  const std::string bytes = b.Take();
  // The picture frame's anchor command closes the page start, so the cursor just before it is the
  // frame's corner. Comparing only the tail keeps these cases independent of the size and
  // orientation commands.
  const std::string tail = std::string(c.frame) + "\x1b*c0T";
  // Guards the subtraction below: the sizes are unsigned, so output shorter than the tail would
  // wrap to a huge offset and substr would throw instead of giving a readable failure.
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
}

// At 600 dpi the metric offsets of 71 and 59 dots double to 142 and 118. A4 in portrait therefore
// gives 150 - 142 = 8 across, and at 90 degrees 300 - 118 = 182; letter at 90 degrees gives 300 -
// 120 = 180.
INSTANTIATE_TEST_SUITE_P(Table, Pcl5eFrameStart,
                         ::testing::Values(
                             // The printable area is 150 dots in, as the logical page.
                             FrameStartCase{zktest::kLetter, 0, "\x1b*p0x120Y"},
                             // The trailing edge's 300 dots on the left; the logical page 120.
                             FrameStartCase{zktest::kLetter, 90, "\x1b*p180x150Y"},
                             // The leading edge's 120 dots on the left: no step.
                             FrameStartCase{zktest::kLetter, 270, "\x1b*p0x150Y"},
                             FrameStartCase{zktest::kA4, 0, "\x1b*p8x120Y"},
                             FrameStartCase{zktest::kA4, 90, "\x1b*p182x150Y"}));

// Orientation x side x duplex x custom size: the page-start bytes of the
// page under test (the second page when it is a back).
struct FramingCase {
  int16_t orientation;
  // True sends one complete page before the one under test. With duplex 0 that second page is no
  // back side, but it still shows what is left out when the paper stays the same.
  bool back;
  int16_t duplex;
  bool custom;
  // Compared with the whole page start, so an added, missing or reordered command fails the case.
  std::string expected;
};

class Pcl5eFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Pcl5eFraming, PageStartBytes) {
  const FramingCase& c = GetParam();
  BackEnd b;
  // The document starts with the same duplex value as its pages, so no page has to change it and
  // the expected strings contain no duplex command.
  b.Start(c.duplex);
  const Pcl5Page page{.paperId = c.custom ? zktest::kCustom : zktest::kLetter,
                      .orientation = c.orientation,
                      .duplex = c.duplex};
  if (c.back) {
    b.Page(page);
    b.EndPage();
  }
  // Discards the document start and, for a back, the whole first page.
  b.Take();
  ASSERT_EQ(b.Page(page), 0);
  EXPECT_EQ(b.Take(), c.expected);
}

// The rows cover every combination of the four inputs. Orientation 0, 90, 180 and 270 becomes 0 to
// 3 in "\x1b&l#O", and the quarter turns swap the frame's width and height. At 180 the cursor's y
// is 300 and not 120, because the trailing edge is then on top. The custom sheet of 3600 x 5040
// decipoints is 5 x 7 inches. Rows with back set lack the size command, and duplex changes none of
// the strings.
INSTANTIATE_TEST_SUITE_P(
    Table, Pcl5eFraming,
    ::testing::Values(
        FramingCase{0, false, 0, false,
                    "\x1b&l0O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T"},
        FramingCase{0, false, 0, true,
                    "\x1b&l0O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{0, false, 1, false,
                    "\x1b&l0O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T"},
        FramingCase{0, false, 1, true,
                    "\x1b&l0O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{0, true, 0, false,
                    "\x1b&l0O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T"},
        FramingCase{0, true, 0, true,
                    "\x1b&l0O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{0, true, 1, false,
                    "\x1b&l0O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T"},
        FramingCase{0, true, 1, true,
                    "\x1b&l0O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{90, false, 0, false,
                    "\x1b&l1O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p180x150Y\x1b*c0T"},
        FramingCase{90, false, 0, true,
                    "\x1b&l1O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{90, false, 1, false,
                    "\x1b&l1O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p180x150Y\x1b*c0T"},
        FramingCase{90, false, 1, true,
                    "\x1b&l1O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{90, true, 0, false,
                    "\x1b&l1O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p180x150Y\x1b*c0T"},
        FramingCase{90, true, 0, true,
                    "\x1b&l1O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{90, true, 1, false,
                    "\x1b&l1O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p180x150Y\x1b*c0T"},
        FramingCase{90, true, 1, true,
                    "\x1b&l1O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{180, false, 0, false,
                    "\x1b&l2O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x300Y\x1b*c0T"},
        FramingCase{180, false, 0, true,
                    "\x1b&l2O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{180, false, 1, false,
                    "\x1b&l2O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x300Y\x1b*c0T"},
        FramingCase{180, false, 1, true,
                    "\x1b&l2O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{180, true, 0, false,
                    "\x1b&l2O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x300Y\x1b*c0T"},
        FramingCase{180, true, 0, true,
                    "\x1b&l2O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{180, true, 1, false,
                    "\x1b&l2O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x300Y\x1b*c0T"},
        FramingCase{180, true, 1, true,
                    "\x1b&l2O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c3360x4680Y\x1b*p0x100Y\x1b*c0T"},
        FramingCase{270, false, 0, false,
                    "\x1b&l3O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p0x150Y\x1b*c0T"},
        FramingCase{270, false, 0, true,
                    "\x1b&l3O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{270, false, 1, false,
                    "\x1b&l3O\x1b&a0P\x1b&l2A\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p0x150Y\x1b*c0T"},
        FramingCase{270, false, 1, true,
                    "\x1b&l3O\x1b&a0P\x1b&f3600i5040J\x1b&l101A\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{270, true, 0, false,
                    "\x1b&l3O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p0x150Y\x1b*c0T"},
        FramingCase{270, true, 0, true,
                    "\x1b&l3O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"},
        FramingCase{270, true, 1, false,
                    "\x1b&l3O\x1b&a0P\x1b&l0u0Z\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c7416x5760Y\x1b*p0x150Y\x1b*c0T"},
        FramingCase{270, true, 1, true,
                    "\x1b&l3O\x1b&a0P\x1b&l0E\x1b*p1x14Y\x1b*pR\x1b*c4680x3360Y\x1b*p0x80Y\x1b*c0T"}));

// Device settings and document values that change the page framing: the
// piece they add, and one they leave out.
struct VariantCase {
  const char* name;
  // Replaces the default settings altogether, which is why the rows list 1 and 2 again next to the
  // setting they try out.
  std::vector<uint32_t> settings;
  // Adds attribute 442 with value 1 to the document state, which makes the page start carry the
  // binary margin block.
  bool pageBlock;
  Pcl5Page page;
  bool back;
  std::string present;
  // An empty string means that nothing is checked for absence.
  std::string absent;
};

class Pcl5eVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Pcl5eVariants, PageStartPiece) {
  const VariantCase& c = GetParam();
  BackEnd b({.deviceSettings = c.settings});
  auto* document = zktest::Pcl5DocumentState();
  if (c.pageBlock) document->Add(new GValueAttribute(1, 442));
  b.Start(0, document);
  // The first page uses the same paper and duplex value, so that the page under test shows what a
  // following side leaves out.
  if (c.back) {
    b.Page(c.page);
    b.EndPage();
  }
  b.Take();
  ASSERT_EQ(b.Page(c.page), 0);
  const std::string bytes = b.Take();
  EXPECT_NE(bytes.find(c.present), std::string::npos) << c.name;
  // Without this test an empty string would be found at offset 0 and each such row would fail.
  if (!c.absent.empty()) {
    EXPECT_EQ(bytes.find(c.absent), std::string::npos) << c.name;
  }
  // The reader takes in the whole page start, so a wrong byte count in a binary block is caught
  // even when the expected piece is present.
  EXPECT_TRUE(zktest::ReadPcl(bytes).Ok()) << c.name;
}

const Pcl5Page kCustomPage{.paperId = zktest::kCustom};

// The binary pieces use the s suffix because they contain zero bytes, at which a plain literal
// would be cut off. "10W" announces ten bytes, five 16-bit numbers with the high byte first: 0x16
// 0x80 is 5760 and 0x1c 0xf8 is 7416. The registration values are margins turned into decipoints:
// 120 dots * 720 / 600 = 144 in portrait and 150 dots give 180 in landscape.
INSTANTIATE_TEST_SUITE_P(
    Table, Pcl5eVariants,
    ::testing::Values(
        // Setting 10: sizes in decipoints rounded up, then the binary
        // margin block (left 144, orientation 0, width 3360, height 5040).
        VariantCase{"custom template", {1, 2, 10}, false, kCustomPage, false,
                    "\x1b&f3600i5040J\x1b&l101A\x1b&a10W\x00\x90\x00\x00\x00\x00\x0d\x20\x13\xb0"s,
                    "\x1b&l0u0Z"},
        VariantCase{"standard size with setting 10", {1, 2, 10}, false, {}, false, "\x1b&l2A",
                    "\x1b&l0u0Z"},
        // The page block: left 180, 0, orientation, width 5760, height 7416.
        VariantCase{"page block", {1, 2}, true, {}, false,
                    "\x1b&a10W\x00\xb4\x00\x00\x00\x00\x16\x80\x1c\xf8\x1b&l0E\x1b&a0L"s, ""},
        // Top-offset registration.
        VariantCase{"registration bit 5 portrait", {1, 2, 5}, false, {}, false, "\x1b&l-144Z", ""},
        VariantCase{"registration bit 5 landscape", {1, 2, 5}, false, {.orientation = 90}, false,
                    "\x1b&l-180Z", ""},
        VariantCase{"registration bit 6 portrait", {1, 2, 6}, false, {}, false, "\x1b*c0T",
                    "\x1b&l-"},
        VariantCase{"registration bit 7 portrait", {1, 2, 7}, false, {}, false, "\x1b&l-144Z", ""},
        // A custom size goes out as PCL 5 printers take it, its width and
        // length in decipoints (short edge first, whatever the turn), not as
        // a reference paper with the page moved on it (which GhostPCL
        // printed on letter, 1.67 in to the right): settings 3 and 4, which
        // chose those offsets, change nothing; the back sends no size again.
        VariantCase{"custom size, setting 4", {1, 2, 4}, false, kCustomPage, false,
                    "\x1b&f3600i5040J\x1b&l101A", "G\x1b&l"},
        VariantCase{"custom size on the back, setting 4", {1, 2, 4}, false,
                    {.paperId = zktest::kCustom, .duplex = 1}, true, "\x1b&a0P", "G\x1b&l"},
        VariantCase{"custom size turned, setting 3", {1, 2, 3}, false,
                    {.paperId = zktest::kCustom, .orientation = 90}, false, "\x1b&f3600i5040J\x1b&l101A",
                    "G\x1b&l"},
        // Setting 11: no duplex command at page start.
        VariantCase{"duplex by page", {1, 2}, false, {.duplex = 2}, false, "\x1b&l1S", ""},
        VariantCase{"duplex left to the job", {1, 2, 11}, false, {.duplex = 2}, false, "\x1b&l2A",
                    "\x1b&l1S"}),
    [](const ::testing::TestParamInfo<VariantCase>& info) {
      // GoogleTest takes only letters, digits and underscores in a parameter name and wants each
      // one unique. "custom size, setting 4" becomes "custom_size__setting_4", so a new row's name
      // must still differ from the others after this replacement.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// ---------------------------------------------------------- edge cases

TEST(Pcl5ePage, PageWithoutMediumStillRunsTheColourSetup) {
  BackEnd b;
  b.Start();
  b.Take();
  ASSERT_EQ(b.Page({.medium = false}), 0);
  EXPECT_EQ(b.pcl->colorSetups, 1);
  // Without a medium there is no print direction, size, registration or frame; orientation, top
  // margin, halftone cursor and pattern reference point remain.
  EXPECT_EQ(b.Take(), "\x1b&l0O\x1b&l0E\x1b*p1x14Y\x1b*pR");
  // A page without a medium is not counted, so it does not shift the odd and even count that
  // decides where a duplex sheet begins.
  EXPECT_EQ(b.pcl->GetPageCounter(), 0);
}

TEST(Pcl5ePage, WithoutFormMapTheMediumStillFramesThePage) {
  BackEnd b({.formMap = false});
  b.Start();
  b.Take();
  ASSERT_EQ(b.Page({}), 0);
  EXPECT_EQ(b.pcl->colorSetups, 1);
  // Losing the form map costs the print direction, the paper size and the registration offsets.
  // The frame and its cursor are still there because they come from the medium's own measurements.
  EXPECT_EQ(b.Take(), "\x1b&l0O\x1b&l0E\x1b*p3x14Y\x1b*pR\x1b*c5760x7416Y\x1b*p0x120Y\x1b*c0T");
}

TEST(Pcl5ePage, MediaTypeByListOrByNameOncePerChange) {
  {
    BackEnd b;
    b.Start();
    b.Take();
    b.Page({.deviceName = "Glossy Photo"});
    // With the media type list, the device name is looked up and sent as a number, here 3.
    EXPECT_NE(b.Take().find("\x1b&l3M"), std::string::npos);
    b.EndPage();
    b.Page({.deviceName = "Glossy Photo"});
    EXPECT_EQ(b.Take().find("\x1b&l3M"), std::string::npos);
    // Still 1 after two pages: the colour set-up is not run again while the medium stays the same.
    EXPECT_EQ(b.pcl->colorSetups, 1);
  }
  BackEnd b({.mediaTypeList = false});
  b.Start();
  b.Take();
  // Without the list the name itself is sent. The count 7 in the expected command is the letter d
  // plus the six characters of "50%#1B".
  b.Page({.deviceName = "50%#1B"});
  // Counted bytes: the name is not expanded as a template.
  EXPECT_NE(b.Take().find("\x1b&n7Wd50%#1B"), std::string::npos);
}

TEST(Pcl5ePage, SourceMappedOrSeven) {
  BackEnd b;
  b.Start();
  b.Take();
  b.Page({.source = zkmodel::kTray1});
  EXPECT_NE(b.Take().find("\x1b&l4H"), std::string::npos);
  b.EndPage();
  b.Page({.source = zkmodel::kTray1});
  // Searching for the bare letter is enough, because no other command in this page start contains
  // an H.
  EXPECT_EQ(b.Take().find("H"), std::string::npos);
  b.EndPage();
  // An unmapped source is not dropped and does not keep the previous tray: it is sent as 7.
  b.Page({.source = 15});  // the model maps no such source
  EXPECT_NE(b.Take().find("\x1b&l7H"), std::string::npos);
}

// Settings kept under the earlier model (its tray ids, its media names)
// print from the same source on the same media as the current ones.
TEST(Pcl5ePage, EarlierTrayIdsAndMediaNamesPrintAsTheCurrentOnes) {
  // Each row pairs an earlier tray id and media name with the current ones that must give the same
  // commands.
  const struct {
    int16_t earlier;
    const char* earlierMedium;
    int16_t current;
    const char* currentMedium;
  } cases[] = {
      {zkmodel::kOldLowerTray, "Plain Paper", zkmodel::kTray1, "Plain"},
      {zkmodel::kOldManualFeed, "Glossy Photo", zkmodel::kManualFeed, "Vespin"},
      {zkmodel::kOldAutoSelect, "Plain Paper", zkmodel::kAutoSelect, "Plain"},
  };
  // Prints one page on a fresh back end, so nothing remembered from an earlier page can suppress a
  // command, and returns its source and media type commands joined together.
  const auto commands = [](int16_t source, const char* medium) {
    BackEnd b;
    b.Start();
    b.Take();
    b.Page({.source = source, .deviceName = medium});
    const std::string page = b.Take();
    std::string found;
    // Source commands are gathered before media type commands whatever their order on the page, so
    // the comparison does not depend on that order.
    for (const char* end : {"H", "M"}) {
      const size_t at = page.find(std::string("\x1b&l"));
      size_t from = at;
      while (from != std::string::npos) {
        // Skips the three characters of the escape, "&" and "l", then the digits. In "\x1b&l4H" it
        // stops at the H, so the piece is kept; in "\x1b&l0u0Z" it stops at the u, so the combined
        // command is passed over.
        const size_t stop = page.find_first_not_of("0123456789", from + 3);
        if (stop != std::string::npos && page.compare(stop, 1, end) == 0) found += page.substr(from, stop + 1 - from);
        from = page.find("\x1b&l", from + 1);
      }
    }
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.earlierMedium);
    const std::string earlier = commands(c.earlier, c.earlierMedium);
    // These two checks come before the comparison because two empty results would be equal and
    // prove nothing.
    EXPECT_NE(earlier.find('H'), std::string::npos) << earlier;
    EXPECT_NE(earlier.find('M'), std::string::npos) << earlier;
    EXPECT_EQ(earlier, commands(c.current, c.currentMedium));
  }
}

TEST(Pcl5ePage, SimplexPageAfterAnOddDuplexPageStartsANewSheet) {
  BackEnd b;
  b.Start(1);
  b.Page({.duplex = 1});
  b.EndPage();
  // The count goes up at the page start, and an odd value means the current duplex sheet has only
  // its front.
  EXPECT_EQ(b.pcl->GetPageCounter(), 1);
  b.Take();
  b.Page({.duplex = 0});
  // Duplex goes off by an explicit command, although the document was started with it on.
  EXPECT_NE(b.Take().find("\x1b&l0S"), std::string::npos);
  b.EndPage();
  EXPECT_EQ(b.pcl->GetPageCounter(), 2);
  b.Take();
  // Page value 1 is written as "\x1b&l2S", while the variants table shows value 2 as "\x1b&l1S";
  // the page value is not the printer's number.
  b.Page({.duplex = 1});
  // An even count before the page: duplex goes on again with a front.
  EXPECT_NE(b.Take().find("\x1b&l2S"), std::string::npos);
  EXPECT_EQ(b.pcl->GetPageCounter(), 3);
}

TEST(Pcl5ePage, MediumWithoutResolutionDividesByNothing) {
  BackEnd b;
  b.Start();
  b.Take();
  auto* state = new GState(256);
  // The coordinates are at the ends of the 16-bit range, with an inverted pair among them, to
  // drive the dot and decipoint conversions to their limits. The output must still be well-formed
  // PCL.
  state->Add(new GMedia("odd", {-32768, 32767}, {32767, -32768}, {-1, 32767}, 90,
                        zktest::kCustom, 0, 0, 259));
  ASSERT_EQ(b.Send(new GPageStart(state, 0)), 0);
  const zktest::PclReading reading = zktest::ReadPcl(b.Take());
  EXPECT_TRUE(reading.Ok()) << reading.error;
  // No page end was sent, so the page is read from the reader's current state and not from its
  // list of finished pages.
  EXPECT_EQ(reading.current.paperSize, 101);
}

TEST(Pcl5ePage, CustomSizeOn270WithSettingNineGoesAsLandscape) {
  BackEnd b({.deviceSettings = {1, 2, 9}});
  b.Start();
  b.Take();
  ASSERT_EQ(b.Page({.paperId = zktest::kCustom, .orientation = 270}), 0);
  const std::string bytes = b.Take();
  // Called with position 0, rfind can match only at the very start, which makes this a prefix
  // test. The 270-degree command is written first and then replaced by landscape.
  EXPECT_EQ(bytes.rfind("\x1b&l3O\x1b&l1O", 0), 0u) << bytes;
  // The back end's own orientation changes along with the bytes, so later geometry follows
  // landscape and not the 270 degrees the page asked for.
  EXPECT_EQ(b.pcl->GetOrientationCode(), 1);
  EXPECT_NE(bytes.find("\x1b&l101A"), std::string::npos);
  // This case adds line spacing and top margin commands after the frame's anchor, so the anchor is
  // not the last command here.
  EXPECT_NE(bytes.find("\x1b*c0T\x1b&l1C\x1b&l17E"), std::string::npos);
}

// ------------------------------------------------- context and cursor

TEST(Pcl5eContext, EnteringGL2InitialisesOncePerPage) {
  BackEnd b;
  b.Start();
  b.Page({});
  b.Take();
  b.pcl->EnterGL2(0);
  // The scale is plotter units per dot: 1016 to the inch over 600 dpi is about 1.6933. It is
  // negative in y because the page's y grows downwards and the plotter's upwards.
  EXPECT_EQ(b.Take(),
            "\x1b%B"
            "SC0,1.6934,0,-1.6934,2RO0IR0,100,0,100"
            "WUAC6,4SP1PP1PW0TD1IW");
  // Already in GL/2, so the call writes nothing, not even the switch.
  b.pcl->EnterGL2(0);
  EXPECT_EQ(b.Take(), "");
  // Setting the cursor leaves GL/2 first, since the cursor command belongs to PCL. After the
  // switch both coordinates are written.
  b.pcl->SetCursor(10, 20, false, false);
  EXPECT_EQ(b.Take(), "\x1b%0A\x1b*p10x20Y");
  // This repeats the cached position and writes nothing. The next two calls change one coordinate
  // each and write only that one, and the last writes y again although 21 is cached, because its
  // final argument is true.
  b.pcl->SetCursor(10, 20, false, false);
  b.pcl->SetCursor(11, 20, false, false);
  b.pcl->SetCursor(11, 21, false, false);
  b.pcl->SetCursor(11, 21, false, true);
  EXPECT_EQ(b.Take(), "\x1b*p11X\x1b*p21Y\x1b*p21Y");
  // Back in GL/2 on the same page: no second initialisation.
  b.pcl->EnterGL2(0);
  EXPECT_EQ(b.Take(), "\x1b%B");
}

TEST(Pcl5eContext, PendingSettingsAreWrittenOnce) {
  BackEnd b;
  b.Start();
  b.Page({});
  b.Take();
  // The values and their pending flags are set by hand, so the test checks only how EnterPCL
  // writes them. The flags decide what is written; changing a value without its flag would produce
  // nothing.
  b.pcl->rasterOperation_ = 252;
  b.pcl->sourceTransparent_ = 0;
  b.pcl->pendingPCL_ = GPcl5e::kPendRasterOperation | GPcl5e::kPendSourceTransparency;
  b.pcl->EnterPCL(GPcl5e::kPendRasterOperation | GPcl5e::kPendSourceTransparency, false);
  EXPECT_EQ(b.Take(), "\x1b*l252O\x1b*v1N");
  // The mask now asks for more than before, yet nothing comes out, because writing a setting
  // clears its pending flag.
  b.pcl->EnterPCL(0xFF, false);
  EXPECT_EQ(b.Take(), "");
}

TEST(Pcl5eContext, FormatCursorWritesDecimalTextAndKeepsTheCache) {
  // No document or channel is needed: FormatCursor writes to the caller's buffer and moves the
  // offset along.
  GPcl5e pcl;
  uint8_t buffer[64] = {};
  int32_t at = 0;
  pcl.FormatCursor(buffer, at, 300, -4, false, false);
  // Only y differs from the cached position, so the command is "\x1b*p8Y" with no x part; the
  // third call repeats the position and adds nothing.
  pcl.FormatCursor(buffer, at, 300, 8, false, false);
  pcl.FormatCursor(buffer, at, 300, 8, false, false);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(at)),
            "\x1b*p300x-4Y\x1b*p8Y");
}

TEST(Pcl5eContext, TransformScalesAndTurnsThePicture) {
  BackEnd b;
  b.Start();
  b.Page({});
  b.Take();
  // Half of 1.6933 is written as 0.8466 for the first scale. The second scale, 0.0, does not
  // collapse the picture: its factor comes out at the full 1.6933.
  GTransformAttribute transform(90, 10, 20, 0.5f, 0.0f);
  EXPECT_EQ(transform.ApplyTo(b.pcl), 0);
  // The GL/2 set-up is written here because this is the first entry on the page, and it goes out
  // before the transform's own scaling and rotation.
  EXPECT_EQ(b.Take(),
            "\x1b&a90P\x1b%B"
            "WUAC6,4SP1PP1PW0TD1IW"
            "SC-6280,0.8466,280,-1.6933,2RO90IR0,100,0,100");
  // Applying clears the pending mark, so the same transform is not due again for the next graphic.
  EXPECT_FALSE(transform.IsPending());
}

TEST(Pcl5eContext, TinyScaleAndNoResolutionStayFinite) {
  GPcl5e pcl;  // no document: resolution 0
  pcl.EnterPage();
  // With no document started no channel gets opened, so the test supplies one. It is declared
  // after the back end and is therefore destroyed before it.
  zktest::MemoryChannel channel(std::make_shared<zktest::ChannelLog>());
  channel.Open(u"d");
  pcl.SetOutputChannel(&channel, false);
  // Extreme offsets and scales meet a resolution of 0, which would give a division by zero or an
  // overflow if the values went into the formulas unchecked.
  GTransformAttribute transform(0, 32767, -32768, 1e-30f, -1e30f);
  EXPECT_EQ(transform.ApplyTo(&pcl), 0);
  pcl.Flush();
  // Detaches the channel while it still exists, so the back end is not left pointing at a
  // destroyed object.
  pcl.SetOutputChannel(nullptr, false);
}

// ------------------------------------------------------ stream and sink

TEST(Pcl5eStream, EmptyFlushWritesNothingAndFullBuffersGoWhole) {
  BackEnd b;
  b.Start();
  b.Take();
  const int before = b.provider.log->writes;
  b.pcl->Flush();
  EXPECT_EQ(b.provider.log->writes, before);
  std::vector<uint8_t> block(20000, 0x41);
  b.pcl->Write(block.data(), 20000);
  // Two full buffers of 8192 bytes go out at once, 16384 in all. The other 3616 bytes stay in the
  // stream until the flush below.
  EXPECT_EQ(b.provider.log->writes, before + 2);
  EXPECT_EQ(b.provider.log->bytes.size(), 16384u);
  b.pcl->Flush();
  EXPECT_EQ(b.provider.log->bytes.size(), 20000u);
}

TEST(Pcl5eStream, FailedWriteIsReportedOnceAndTheJobEndsFailed) {
  BackEnd b;
  b.Start();
  b.Take();
  // Makes the next write and those after it fail. The Take above is needed first, because
  // otherwise its pending bytes would use up a write of their own.
  b.provider.log->failFrom = b.provider.log->writes + 1;
  // The page start only fills the buffer, so the failure does not show here but at the page end,
  // which flushes.
  b.Page({});
  EXPECT_EQ(b.EndPage(), 5);  // the page end's flush failed
  const int writes = b.provider.log->writes;
  // Later commands are still handled and answer 0. The error was already reported once, and
  // writing stays off for the rest of the job.
  EXPECT_EQ(b.Page({}), 0);
  EXPECT_EQ(b.EndPage(), 0);
  EXPECT_EQ(b.provider.log->writes, writes);  // nothing more reaches it
  EXPECT_FALSE(b.pcl->WritesEnabled());
  EXPECT_EQ(b.End(), 0);
  // The failed job's channel is aborted and not ended, even though the document end itself reports
  // no error.
  EXPECT_EQ(b.provider.log->aborted, 1);
  // The next job writes again.
  b.provider.log->failFrom = 0;
  EXPECT_EQ(b.Start(), 0);
  EXPECT_EQ(b.Take(), kReset);
}

TEST(Pcl5eStream, FailureOfTheLastFlushFailsTheDocumentEnd) {
  BackEnd b;
  b.Start();
  b.Page({});
  b.EndPage();
  b.Take();
  b.provider.log->failFrom = b.provider.log->writes + 1;
  // "#1B" in the template becomes the escape character. The command stays in the buffer, so the
  // document end's own flush is the first write to fail.
  b.pcl->Run("#1B*p0X");
  EXPECT_EQ(b.End(), 5);
  EXPECT_EQ(b.provider.log->aborted, 1);
}

// ------------------------------------------------------- pass-through

TEST(Pcl5ePassThrough, OwnLanguageWrittenWholeOthersIgnored) {
  BackEnd b;
  b.Start();
  // Leaves a command in the buffer, so the test can see that it goes out before the raw block and
  // keeps its place in the stream.
  b.pcl->Run("#1B*p0X");
  const uint8_t data[] = {'R', 'A', 'W', 0};
  // The third argument names the data's language. 767 is not this back end's, so the block is
  // ignored without an error; 788 is.
  EXPECT_EQ(b.Send(new GPassThroughCommand(data, 4, 767, 0)), 0);
  EXPECT_EQ(b.provider.log->bytes, "");  // not even flushed
  EXPECT_EQ(b.Send(new GPassThroughCommand(data, 4, 788, 0)), 0);
  // The block's final zero byte arrives too, so its length comes from the count and not from a
  // terminator.
  EXPECT_EQ(b.provider.log->bytes, kReset + "\x1b*p0X" + "RAW"s + '\0');
}

TEST(Pcl5ePassThrough, RefusedAfterAFailureAndFailedWhole) {
  BackEnd b;
  b.Start();
  b.pcl->Run("#1B*p0X");
  b.provider.log->failFrom = b.provider.log->writes + 1;
  const uint8_t data[] = {'R', 'A', 'W'};
  // The flush before it fails: the block is refused.
  EXPECT_EQ(b.Send(new GPassThroughCommand(data, 3, 788, 0)), 5);
  const int writes = b.provider.log->writes;
  // The second block gets a different error from the first: the stream has already failed, so it
  // is refused before the channel is touched, and the write count stays the same.
  EXPECT_EQ(b.Send(new GPassThroughCommand(data, 3, 788, 0)), GOutputChannel::kWrongState);
  EXPECT_EQ(b.provider.log->writes, writes);
}

// A channel that, once cut, takes only half of each block and says nothing
// is wrong.
class HalfChannel : public GOutputChannel {
 public:
  // Opened in the constructor, so the channel can be handed over ready for use.
  HalfChannel() : GOutputChannel(RWWString(u"half")) { Open(u"doc"); }
  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override {
    Start();
    // Returns 0 even for a short write, so a caller learns of the loss only by comparing written
    // with length.
    written = cut ? length / 2 : length;
    taken.append(static_cast<const char*>(bytes), written);
    return 0;
  }
  bool IsUsable() override { return true; }
  bool cut = false;
  std::string taken;
};

TEST(Pcl5ePassThrough, ShortWriteIsAFailureNotACut) {
  CountingPcl5e pcl;
  pcl.SetConfiguration(zktest::Pcl5Configuration());
  HalfChannel channel;
  auto* start = new GDocumentStart(u"doc", u"out", nullptr, zktest::Pcl5DocumentState(), 0);
  // The channel comes with the command, so the back end uses this one and does not open its own.
  start->SetChannel(&channel);
  GCommandRef started(start);
  EXPECT_EQ(pcl.HandleDocumentStart(start), 0);
  const uint8_t data[] = {1, 2, 3, 4};
  GPassThroughCommand block(data, 4, 788, 0);
  EXPECT_EQ(pcl.HandlePassThrough(&block), 0);
  EXPECT_EQ(channel.taken, kReset + "\x01\x02\x03\x04");
  // From here the channel takes 2 of the 4 bytes. The call must report error 5 although the
  // channel itself returned 0, and the two bytes already taken stay in the output.
  channel.cut = true;
  EXPECT_EQ(pcl.HandlePassThrough(&block), 5);
  // Once cut, the job takes nothing more: the stream's bytes are refused too.
  pcl.Run("#1B*p0X");
  EXPECT_EQ(pcl.HandlePassThrough(&block), GOutputChannel::kWrongState);
  EXPECT_EQ(channel.taken, kReset + "\x01\x02\x03\x04\x01\x02");
  // The channel lives on the stack, so both the command and the back end have to give it up before
  // it goes out of scope.
  start->TakeChannel();
  pcl.SetOutputChannel(nullptr, false);
}

// ------------------------------------------------------ add-ons, aborts

TEST(Pcl5eRouting, AddOnsSeeEndsFirstAndOtherCommandsAfter) {
  BackEnd b;
  auto* addOn = new zktest::RecordingPeripheral;
  b.pcl->Add(new GPeripheralProxy(addOn));
  b.Start();
  auto* start = new GPageStart(zktest::Pcl5PageState({}), 0);
  // The recorder is told to fail exactly this command object, which therefore has to be built
  // before it is sent.
  addOn->AnswerFor(start, 9);
  const std::string before = b.Take();
  // The page start reaches the back end before the add-on, so its bytes are written even though
  // the add-on's error becomes the answer.
  EXPECT_EQ(b.Send(start), 9);
  EXPECT_NE(b.Take().find("\x1b&l2A"), std::string::npos);  // written before the add-on failed
  auto* end = new GPageEnd(new GState(256), 0);
  addOn->AnswerFor(end, 4);
  // For a page end the order is reversed: the add-on goes first, and its error keeps the back end
  // from writing the form feed.
  EXPECT_EQ(b.Send(end), 4);
  EXPECT_EQ(b.Take(), "");  // the failed end never reached the back end
}

TEST(Pcl5eRouting, AbortFlushesAndAbortsTheOwnedChannel) {
  BackEnd b;
  b.Start();
  b.Page({});
  EXPECT_EQ(b.Send(new GJobAbort), 0);
  EXPECT_EQ(b.provider.log->aborted, 1);
  EXPECT_EQ(b.provider.log->deleted, 1);
  EXPECT_FALSE(b.pcl->IsInDocument());
  // The buffered page start is in the log, so the flush came before the abort; the other order
  // would have lost it.
  EXPECT_NE(b.provider.log->bytes.find("\x1b&l2A"), std::string::npos);
}

TEST(Pcl5eRouting, ManualDuplexFirstHalfPadsAndEndsThePage) {
  BackEnd b;
  b.Start();
  b.Page({});
  b.Take();
  EXPECT_EQ(b.pcl->HandleManualDuplexFirstHalf(nullptr), 0);
  // The 200 zero bytes are in the log without a Take, so the call flushes by itself.
  EXPECT_EQ(b.provider.log->bytes, std::string(200, '\0'));
  // The channel stays open because the second half of the job is still to go through it.
  EXPECT_EQ(b.pcl->GetOutputChannel()->GetState(), GOutputChannel::kOpen);
}

TEST(Pcl5eSettings, LoadedFromCapabilitySet136) {
  // Without a configuration the back end starts with settings 1 and 2 on.
  GPcl5e plain;
  EXPECT_TRUE(plain.DeviceSetting(1));
  EXPECT_TRUE(plain.DeviceSetting(2));
  EXPECT_FALSE(plain.DeviceSetting(9));
  BackEnd b({.deviceSettings = {0, 9, 11}});
  EXPECT_TRUE(b.pcl->DeviceSetting(0));
  // A loaded list replaces the defaults and does not add to them, so setting 1 is off when the
  // list does not name it.
  EXPECT_FALSE(b.pcl->DeviceSetting(1));
  EXPECT_TRUE(b.pcl->DeviceSetting(11));
  // With no such capability set in the configuration the defaults stay, which is a different case
  // from a list that leaves them out.
  BackEnd none({.deviceSettingsSet = false});
  EXPECT_TRUE(none.pcl->DeviceSetting(1));
  EXPECT_FALSE(none.pcl->DeviceSetting(0));
  // Only a real escape character is forbidden. The template spelling "#1B" is ordinary text to
  // this check.
  EXPECT_TRUE(plain.HasForbiddenCharacter(RWCString("a\x1b")));
  EXPECT_FALSE(plain.HasForbiddenCharacter(RWCString("a%b#1B")));
}

TEST(Pcl5eCopies, CopyKeepsJobValuesWithAStreamOfItsOwn) {
  BackEnd b;
  b.Start(0, zktest::Pcl5DocumentState(0, 300));
  const GPcl5e copy(*b.pcl);
  EXPECT_EQ(copy.GetXResolution(), 300);
  // The copy needs its own stream, as two back ends sharing one would mix their buffered bytes. It
  // has no channel, because the channel belongs to the job of the original.
  EXPECT_NE(copy.GetStream(), nullptr);
  EXPECT_NE(copy.GetStream(), b.pcl->GetStream());
  EXPECT_EQ(copy.GetOutputChannel(), nullptr);
  EXPECT_TRUE(copy.DeviceSetting(1));

  // Assigned over, a back end drops the channel it opened.
  CountingPcl5e target;
  target.SetConfiguration(zktest::Pcl5Configuration());
  GCommandRef start(target.ProcessCommand(
      new GDocumentStart(u"doc", u"out", nullptr, zktest::Pcl5DocumentState(), 0)));
  ASSERT_TRUE(target.OwnsOutputChannel());
  // The target's channel is recorded in the same provider's log, so the count is taken just before
  // the assignment and compared afterwards.
  const int deleted = b.provider.log->deleted;
  // Leaves unflushed bytes in the old stream, so the checks below can tell a new stream from one
  // carried over.
  target.Run("#1B*p0X");
  // The cast selects the base class assignment, since the source is a plain GPcl5e and not the
  // counting subclass.
  static_cast<GPcl5e&>(target) = copy;
  EXPECT_EQ(target.GetOutputChannel(), nullptr);
  EXPECT_EQ(b.provider.log->deleted, deleted + 1);
  // A new empty stream: what the old one held is gone with it.
  ASSERT_NE(target.GetStream(), nullptr);
  EXPECT_EQ(target.GetStream()->totalWritten, 0);
  EXPECT_EQ(target.GetStream()->bytesLeft, kXLStreamSize);
  EXPECT_EQ(target.GetXResolution(), 300);
}

TEST(Pcl5ePage, PageTransformWaitsInTheGraphicsState) {
  BackEnd b;
  b.Start();
  auto* state = zktest::Pcl5PageState({});
  // Added to the page state, the transform is handed to the graphics state at the page start and
  // is still pending there: it has not been applied.
  state->Add(new GTransformAttribute(90, 10, 20, 0.5f, 0.5f));
  ASSERT_EQ(b.Send(new GPageStart(state, 0)), 0);
  const MPersistentObject* waiting =
      b.pcl->GetState(GPeripheral::kGraphicsBundleKey)->FindByClassId(GTransformAttribute::kClassId);
  ASSERT_NE(waiting, nullptr);
  const auto* transform = static_cast<const GTransformAttribute*>(waiting);
  EXPECT_EQ(transform->GetRotation(), 90);
  EXPECT_TRUE(transform->IsPending());
}

// Each graphic brings a bundle of its own: merged into the page's, it
// changes only its own settings, and the page transform stays for the
// rest of the page (a layout filter sends it once, at the page start).
TEST(Pcl5ePage, PageTransformOutlastsTheGraphicsThatFollow) {
  BackEnd b;
  b.Start();
  auto* state = zktest::Pcl5PageState({});
  state->Add(new GTransformAttribute(0, 1000, 500, 0.5f, 0.5f));
  ASSERT_EQ(b.Send(new GPageStart(state, 0)), 0);
  // Two graphics with different fill modes follow, so the check at the end can tell the latest
  // value from the first.
  for (const int32_t mode : {0, 1}) {
    auto* bundle = new GGraphicBundle;
    bundle->Add(new GFillMode(mode, 182));
    ASSERT_EQ(b.Send(new GRectangleGraphic(GRect(10, 20, 110, 70), bundle)), 0);
  }
  GState* held = b.pcl->GetState(GPeripheral::kGraphicsBundleKey);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->ClassId(), GGraphicBundle::kClassId);
  const MPersistentObject* transform = held->FindByClassId(GTransformAttribute::kClassId);
  ASSERT_NE(transform, nullptr);
  // The offset shows that this is still the transform given at the page start and not a default
  // one put in its place.
  EXPECT_EQ(static_cast<const GTransformAttribute*>(transform)->GetOffset().x, 1000);
  const MPersistentObject* fill = held->FindByClassId(GFillMode::kClassId);
  ASSERT_NE(fill, nullptr);
  // The second graphic's mode has replaced the first's, so merging overwrites an attribute of the
  // same class.
  EXPECT_EQ(static_cast<const GFillMode*>(fill)->GetMode(), 1);
}

// -------------------------------------------------------- stored form

TEST(Pcl5eStored, RoundTripsWithItsJobValues) {
  BackEnd b;
  b.Start(0, zktest::Pcl5DocumentState(0, 300));
  // The document is ended before saving, and the resolution of 300 is still there to be stored.
  b.End();
  b.pcl->colorMode_ = 1;
  b.pcl->userPatternId_ = 7;
  zktest::ExpectRoundTrip(*b.pcl);
  const std::string bytes = zktest::Save(*b.pcl, zktest::StoredForm::kFile);
  // Version 1, pattern 7, error 0, writes on, 300 x 300, modes 1 and 2.
  const std::string tail("\x01\0\0\0\x07\0\0\0\x01\0\0\0\x2c\x01\x2c\x01\x01\0\0\0\x02\0\0\0", 24);
  EXPECT_EQ(bytes.substr(bytes.size() - 24), tail);
}

// ------------------------------------------------------ a whole job

TEST(Pcl5eJob, ThreePagesThroughThePrinterNodeReadBackWhole) {
  zktest::MemoryProvider provider;
  GPrinter printer(GPrinter::kBackEndKey);
  auto* pjl = new GPJL(GPrinter::kPJLKey);
  printer.Add(pjl);
  GPcl5e model;
  model.SetConfiguration(zktest::Pcl5Configuration());
  // Applying the configured model gives the printer its back end, which the next two checks
  // confirm by presence and class.
  ASSERT_EQ(model.ApplyTo(&printer), 0);
  ASSERT_NE(printer.GetBackEnd(), nullptr);
  ASSERT_EQ(printer.GetBackEnd()->ClassId(), GPcl5e::kClassId);

  // Returns the class id of the answer, or 0 when there is none. Expecting a command's own class
  // id therefore rules out both a missing answer and an error.
  const auto send = [&printer](GCommand* command) {
    GCommandRef result(printer.ProcessCommand(command));
    return result ? result->ClassId() : 0;
  };
  ASSERT_EQ(send(new GDocumentStart(u"doc", u"out", nullptr, zktest::Pcl5DocumentState(1), 0)),
            GDocumentStart::kClassId);
  // Each page changes something the framing depends on: paper, orientation, custom size, duplex or
  // copies. The third leaves duplex at its default and so turns it off after two duplex pages.
  const Pcl5Page pages[] = {{.duplex = 1, .copies = 1},
                            {.paperId = zktest::kA4, .orientation = 90, .duplex = 1},
                            {.paperId = zktest::kCustom, .copies = 3}};
  for (const Pcl5Page& page : pages) {
    ASSERT_EQ(send(new GPageStart(zktest::Pcl5PageState(page), 0)), GPageStart::kClassId);
    auto* end = new GState(256);
    end->Add(new GValueAttribute(page.copies, 257));
    ASSERT_EQ(send(new GPageEnd(end, 0)), GPageEnd::kClassId);
  }
  ASSERT_EQ(send(new GDocumentEnd(u"doc", u"out", new GState(246), 0)), GDocumentEnd::kClassId);
  EXPECT_EQ(provider.log->ended, 1);

  // The output is read back as a whole, so commands that depend on each other across pages are
  // checked as a printer would meet them.
  const zktest::PclReading reading = zktest::ReadPcl(provider.log->bytes);
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  EXPECT_EQ(reading.text, "");
  EXPECT_GE(reading.universalExits, 2);
  EXPECT_FALSE(reading.pjl.empty());
  // One reset for the whole job: a further one between pages would undo the units and resolution
  // set at the start.
  EXPECT_EQ(reading.resets, 1);
  EXPECT_EQ(reading.unitOfMeasure, 600);
  EXPECT_EQ(reading.rasterResolution, 600);
  ASSERT_EQ(reading.pages.size(), 3u);
  EXPECT_EQ(reading.pages[0].paperSize, 2);
  EXPECT_EQ(reading.pages[0].duplex, -1);  // set for the job, not per page
  EXPECT_EQ(reading.pages[1].paperSize, 26);
  EXPECT_EQ(reading.pages[1].orientation, 1);
  EXPECT_EQ(reading.pages[2].paperSize, 101);
  EXPECT_EQ(reading.pages[2].copies, 3);
  EXPECT_EQ(reading.pages[2].duplex, 0);
  // Keeps the next line from calling back on an empty list, which is undefined.
  ASSERT_FALSE(reading.pages[0].cursor.empty());
  // The last cursor of the letter page is the corner of its frame, the same 0 and 120 that the
  // golden page start ends with.
  EXPECT_EQ(reading.pages[0].cursor.back(), (zktest::PclPoint{0, 120}));
}

}  // namespace pcl5e_test
}  // namespace
