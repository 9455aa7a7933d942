// The PCL XL back end's job and page structure: the session framing over
// protocols and resolutions, page set-up over media sources, sizes,
// custom sizes and orientations, vendor codes, colour treatment, the sink
// and a failing channel wherever it fails, the manual-duplex break,
// pass-through, the transform and the stored form. Output is read back by
// the test-side PCL XL reader.
#include "pclxl/kestrel.h"

#include <set>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/colorattr.h"
#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/bundle.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/pjl.h"
#include "jobstream/printer.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "jobstream/xform.h"
#include "model/refmodel.h"
#include "pclxl/xlenc.h"
#include "persist/outchan.h"
#include "persist/passoc.h"
#include "persist/pcomposite.h"
#include "persist/pvalues.h"
#include "support/rowsites.h"
#include "support/codecdefs.h"
#include "support/memchan.h"
#include "support/roundtrip.h"
#include "support/xlreader.h"

namespace {
namespace kestrel_test {

using zktest::ReadXL;
using zktest::XLOperator;
using zktest::XLReading;

// The separator goes in front of each byte but the first, so the text has no trailing space and
// compares directly with the literals in the tests. The cast to uint8_t keeps bytes from 0x80 up
// from being sign-extended into longer hex numbers; a space, two digits and the terminator just
// fill the four chars.
std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", static_cast<uint8_t>(c));
    text += two;
  }
  return text;
}

// Driver services whose application flags a test sets.
class FlagServices : public zktest::StandInDefaults {
 public:
  FlagServices() : StandInDefaults(nullptr, nullptr) {}
  using GDriverServices::SetAppFlags;
};

// Describes one page for the helpers below. The defaults give a letter page: 5100 x 6600 dots at
// 600 dpi is 8.5 x 11 inches. A negative copies or tray value leaves the attribute out of the page
// state altogether, which is not the same as sending 0. Designated initializers must name the
// fields in this order.
struct PageSpec {
  int16_t paperId = zkmodel::kLetter;
  int16_t orientation = 0;
  int16_t copies = -1;  // none
  int16_t tray = -1;    // none
  const char* deviceName = nullptr;
  bool medium = true;
  int16_t width = 5100;  // dots at 600 dpi
  int16_t height = 6600;
  uint16_t resolution = 600;
  GShortPoint origin{0, 0};  // printable origin
};

// The same width and height serve for both size arguments; the margin is expressed by the
// printable origin alone. Width and height are dots at the medium's own resolution, so changing
// the resolution without the dots changes the physical size.
GMedia* Medium(const PageSpec& page) {
  return new GMedia("paper", {page.width, page.height}, {page.width, page.height}, page.origin,
                    page.orientation, page.paperId, page.resolution, page.resolution, 259, 0,
                    nullptr, page.deviceName);
}

// Builds the state a page start carries: 265 is the orientation, 257 the copies and 258 the tray.
// The medium holds the paper id, resolution and printable origin as well, so a page without a
// medium loses those settings too.
GState* PageState(const PageSpec& page) {
  auto* state = new GState(256);
  state->Add(new GValueAttribute(page.orientation, 265));
  if (page.copies >= 0) state->Add(new GValueAttribute(page.copies, 257));
  if (page.tray >= 0) state->Add(new GValueAttribute(page.tray, 258));
  if (page.medium) state->Add(Medium(page));
  return state;
}

// The resolution sits one level down, in the group with key 249, once as 323 and once as 324. Key
// 325 is added directly to the document state, so a test that wants another value there has to
// remove this one first.
GState* DocumentState(int16_t resolution = 600) {
  auto* state = new GState(246);
  auto* group = new GState(249);
  group->Add(new GValueAttribute(resolution, 323));
  group->Add(new GValueAttribute(resolution, 324));
  state->Add(group);
  state->Add(new GValueAttribute(1, 325));
  return state;
}

// A back end on its own with the model's PCL XL configuration, writing
// into a memory channel it opens itself.
struct BackEnd {
  // No call hands the provider to the back end, yet its log receives the output, so it has to
  // exist before a document starts. Declared first, it is also destroyed last, after hold has
  // released the back end.
  zktest::MemoryProvider provider;
  GKestrel* xl = new GKestrel;
  GCountedPtr hold{xl};

  // The configuration is built afresh for each back end, so a test may remove or replace entries
  // in it without touching another test's copy.
  explicit BackEnd(GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration()) {
    xl->SetConfiguration(configuration);
  }
  GConfiguration* Configuration() { return xl->GetConfiguration(); }

  // Reduces the answer to a number: the code of an error command, or 0 for another answer or none.
  // A test that must tell those last two apart has to look at the command itself, as the whole-job
  // tests do with their own send function.
  uint16_t Send(GCommand* command) {
    GCommandRef result(xl->ProcessCommand(command));
    if (result && result->ClassId() == GErrorCommand::kClassId) {
      return static_cast<GErrorCommand*>(result.Get())->GetErrorCode();
    }
    return 0;
  }
  uint16_t Start(GState* state = DocumentState(), GDriverServices* services = nullptr) {
    return Send(new GDocumentStart(u"doc", u"out", services, state, 0));
  }
  uint16_t Page(const PageSpec& page = {}) { return Send(new GPageStart(PageState(page), 0)); }
  // The copy count is also sent with the page end, under the same key 257 as in the page state.
  // With -1 the state goes out empty.
  uint16_t EndPage(int16_t copies = -1) {
    auto* state = new GState(256);
    if (copies >= 0) state->Add(new GValueAttribute(copies, 257));
    return Send(new GPageEnd(state, 0));
  }
  uint16_t End() { return Send(new GDocumentEnd(u"doc", u"out", DocumentState(), 0)); }
  // What reached the channel since the last call, the stream flushed.
  std::string Take() {
    // Small output may still sit in the stream's buffer, so it is flushed before the log is read.
    // Without a stream the log already holds what there is. Clearing the log makes the next call
    // return only newer bytes, which lets a test discard the session start with one call.
    if (xl->GetStream()) XLFlushStream(xl->GetStream());
    std::string bytes = provider.log->bytes;
    provider.log->bytes.clear();
    return bytes;
  }
  // A whole job of pages, read back.
  XLReading Job(const std::vector<PageSpec>& pages, GState* document = DocumentState(),
                GDriverServices* services = nullptr) {
    // EXPECT is used here since the ASSERT macros return without a value and cannot be used in a
    // function that returns a reading. A failed step therefore does not stop the job; callers
    // check the reading before they index into it.
    EXPECT_EQ(Start(document, services), 0);
    for (const PageSpec& page : pages) {
      EXPECT_EQ(Page(page), 0);
      EXPECT_EQ(EndPage(page.copies), 0);
    }
    EXPECT_EQ(End(), 0);
    return ReadXL(Take());
  }
};

// ----------------------------------------------------------------- session

TEST(KestrelSession, FramingFollowsProtocolAndResolution) {
  struct Case {
    const char* name;
    int16_t major;  // -1: no 561 / 562 in the configuration
    int16_t minor;
    uint32_t appFlags;
    int16_t resolution;
    int32_t wantMajor;
    int32_t wantMinor;
    double wantUnits;
  };
  // Flag 0x2000 holds a configured 3.0 down to 2.0, while 0x1FFF, which sets the bits below it,
  // changes nothing. A configuration without a protocol gives 2.0. Resolutions of 0 and -300 both
  // become 600, and that number must then appear as the session's units per measure.
  const Case kCases[] = {
      {"model 2.1 at 600", 2, 1, 0, 600, 2, 1, 600},
      {"no protocol", -1, 0, 0, 600, 2, 0, 600},
      {"3.0 at 300", 3, 0, 0, 300, 3, 0, 300},
      {"3.0 held to 2.0 by the application", 3, 0, 0x2000, 600, 2, 0, 600},
      {"3.0 with other flags", 3, 0, 0x1FFF, 1200, 3, 0, 1200},
      {"resolution 0 falls back", 2, 1, 0, 0, 2, 1, 600},
      {"negative resolution falls back", 2, 1, 0, -300, 2, 1, 600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
    // The model's configuration may bring its own protocol, so both entries go before new ones are
    // added; otherwise the case without a protocol would still find one. The removed objects
    // belong to the caller, hence the delete.
    delete configuration->RemoveByKey(561);
    delete configuration->RemoveByKey(562);
    if (c.major >= 0) {
      configuration->Add(new GValueAttribute(c.major, 561));
      configuration->Add(new GValueAttribute(c.minor, 562));
    }
    BackEnd b(configuration);
    FlagServices services;
    services.SetAppFlags(c.appFlags);
    const XLReading reading = b.Job({{}}, DocumentState(c.resolution), &services);
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    EXPECT_EQ(reading.major, c.wantMajor);
    EXPECT_EQ(reading.minor, c.wantMinor);
    int16_t major = 0, minor = 0;
    b.xl->GetProtocolVersion(major, minor);
    EXPECT_EQ(major, c.wantMajor);
    EXPECT_EQ(b.xl->IsProtocolAtLeast(3, 0), c.wantMajor >= 3);
    EXPECT_TRUE(b.xl->IsProtocolAtLeast(2, 0));
    // The major number decides before the minor: 3.0 is at least 2.1 although its minor number is
    // lower, while 2.0 is not.
    EXPECT_EQ(b.xl->IsProtocolAtLeast(2, 1), c.wantMajor > 2 || c.wantMinor >= 1);
    // The comment ends with the framework version.
    EXPECT_NE(reading.comment.find(" ZK printer driver "), std::string::npos) << reading.comment;
    ASSERT_EQ(reading.sessions.size(), 1u);
    EXPECT_EQ(reading.sessions[0].unitsPerMeasure, (std::vector<double>{c.wantUnits, c.wantUnits}));
    EXPECT_EQ(reading.sessions[0].measure, 0);
    EXPECT_EQ(reading.sessions[0].errorReport, 3);
    // BeginSession, OpenDataSource (binary, low byte first), the page,
    // CloseDataSource, EndSession.
    const std::vector<uint8_t> codes = reading.Codes();
    // The checks below count from both ends of the operator list, so they hold however many
    // operators the page in between produces.
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], 0x41);
    EXPECT_EQ(codes[1], 0x48);
    EXPECT_EQ(reading.operators[1].Number(0x88), 0);
    EXPECT_EQ(reading.operators[1].Number(0x82), 1);
    EXPECT_EQ(codes[codes.size() - 2], 0x49);
    EXPECT_EQ(codes.back(), 0x42);
    EXPECT_EQ(b.xl->GetXResolution(), c.wantUnits);
  }
}

TEST(KestrelSession, DocumentSettingsAndTheirDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int16_t>> values;
    bool printerHas1018;
    bool color;
    int16_t compression;
    int16_t photo;
    bool smoothing;
  };
  // Without 405 the compression is the value of 297, or 1 if that is missing. Photo setting 1
  // gives 4, or 0 if the printer has 1018; setting 2 gives 512. Setting 0 depends on 1012: 1 gives
  // 512, a missing value gives 4, and 5 keeps what 297 asked for. Setting 7 keeps it as well, so
  // 297 at 6 stays 6.
  const Case kCases[] = {
      {"nothing", {}, false, false, 1, 0, false},
      {"colour, compression 3", {{296, 0}, {297, 3}}, false, true, 3, 0, false},
      {"grey", {{296, 1}}, false, false, 1, 0, false},
      {"photo 1 without 1018", {{405, 1}, {297, 3}}, false, false, 4, 1, false},
      {"photo 1 with 1018", {{405, 1}}, true, false, 0, 1, false},
      {"photo 0, direct", {{405, 0}, {1012, 1}}, false, false, 512, 0, false},
      {"photo 0, default connection", {{405, 0}}, false, false, 4, 0, false},
      {"photo 0, connection 5 keeps", {{405, 0}, {1012, 5}, {297, 2}}, false, false, 2, 0, false},
      {"photo 2", {{405, 2}}, false, false, 512, 2, false},
      {"photo 7 keeps", {{405, 7}, {297, 6}}, false, false, 6, 7, false},
      {"smoothing", {{325, 2}}, false, false, 1, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BackEnd b;
    GState* document = DocumentState();
    for (const auto& [key, value] : c.values) {
      // DocumentState already puts a 1 under key 325, so the smoothing row has to take that out
      // before its 2 goes in; two entries under one key would leave the result to the lookup
      // order.
      delete document->RemoveByKey(key);
      document->Add(new GValueAttribute(value, key));
    }
    // Key 1018 is looked up in the printer's configuration, which reaches the back end through the
    // driver services and not through the document state or the back end's own configuration.
    auto* printer = new GConfiguration(198);
    if (c.printerHas1018) printer->Add(new GValueAttribute(1, 1018));
    zktest::StandInDefaults services(nullptr, printer);
    ASSERT_EQ(b.Start(document, &services), 0);
    EXPECT_EQ(b.xl->IsColor(), c.color);
    EXPECT_EQ(b.xl->GetRasterCompression(), c.compression);
    EXPECT_EQ(b.xl->GetPhotoSetting(), c.photo);
    EXPECT_EQ(b.xl->IsSmoothing(), c.smoothing);
  }
}

TEST(KestrelSession, PrintModeVendorCodeAndRawStrings) {
  BackEnd b;
  GState* document = DocumentState();
  // Key 900 becomes a vendor code with the value 5 in attribute 0x93. The strings under 986 are
  // sent as they stand, outside PCL XL.
  document->Add(new GValueAttribute(5, 900));
  auto* strings = new GAttributeComposite(986);
  strings->Add(new GStringAttribute("@RAW1", 0));
  strings->Add(new GStringAttribute("@RAW2", 0));
  document->Add(strings);
  ASSERT_EQ(b.Start(document), 0);
  const std::string start = b.Take();
  // The stream is flushed before the raw strings, which follow it whole.
  ASSERT_GE(start.size(), 10u);
  EXPECT_EQ(start.substr(start.size() - 10), "@RAW1@RAW2");
  // The raw strings are not PCL XL operators, so the last 10 bytes, two strings of 5, are cut off
  // before the reader sees the stream.
  const XLReading reading = ReadXL(start.substr(0, start.size() - 10));
  ASSERT_TRUE(reading.Ok()) << reading.error;
  ASSERT_EQ(reading.sessions.size(), 1u);
  EXPECT_EQ(reading.sessions[0].vendorCodes, (std::vector<uint32_t>{0x7A6B2002}));
  // The print mode code is the last operator of the document start, after the session and data
  // source have been opened.
  EXPECT_EQ(reading.operators.back().Number(0x93), 5);
  // At the end they come again, before the session closes.
  ASSERT_EQ(b.End(), 0);
  const std::string end = b.provider.log->bytes;
  EXPECT_EQ(end.substr(0, 10), "@RAW1@RAW2");
  // What follows the strings is just CloseDataSource and EndSession, as the document has no pages.
  EXPECT_EQ(Hex(end.substr(10)), "49 42");
}

// ------------------------------------------------------------------- pages

TEST(KestrelPage, SetUpOverSourcesSizesAndOrientations) {
  // The expected vectors run parallel to pages, one entry per page. An empty size or type means
  // that the attribute must be missing from BeginPage, and an empty custom vector means that no
  // custom size may be written.
  struct Case {
    const char* name;
    std::vector<PageSpec> pages;
    std::vector<int32_t> orientation;
    std::vector<int32_t> source;  // -1: none written
    std::vector<std::string> size;
    std::vector<std::vector<double>> custom;
    std::vector<std::string> type;
  };
  PageSpec custom;
  custom.paperId = 16400;  // a user form: looked up as 16384, which has no name
  // 3000 x 4500 dots are 5 x 7.5 inches at 600 dpi and 10 x 15 at 300. Orientation 90 swaps the
  // two numbers to 7.5 x 5. A medium with resolution 0 must not cause a division by zero; it is
  // measured as if at 600.
  custom.width = 3000;
  custom.height = 4500;
  PageSpec customTurned = custom;
  customTurned.orientation = 90;
  PageSpec halfDpi = custom;
  halfDpi.resolution = 300;
  PageSpec noResolution = custom;
  noResolution.resolution = 0;
  // Media source and media type are written only when they differ from the page before: tray 2
  // twice gives 4 and then nothing, and tray 1 gives 5. Tray 99 has no mapping and is written as
  // source 0, whereas a page without a tray writes no source. An orientation of 45 counts as 0.
  const Case kCases[] = {
      {"one letter page", {{}}, {0}, {-1}, {"LETTER"}, {{}}, {""}},
      {"same tray twice, then another",
       {{.tray = zkmodel::kTray2}, {.tray = zkmodel::kTray2}, {.tray = zkmodel::kTray1}},
       {0, 0, 0}, {4, -1, 5}, {"LETTER", "LETTER", "LETTER"}, {{}, {}, {}}, {"", "", ""}},
      {"tray without a mapping", {{.tray = 99}}, {0}, {0}, {"LETTER"}, {{}}, {""}},
      {"orientations",
       {{.orientation = 90}, {.orientation = 180}, {.orientation = 270}, {.orientation = 45}},
       {1, 2, 3, 0}, {-1, -1, -1, -1}, {"LETTER", "LETTER", "LETTER", "LETTER"},
       {{}, {}, {}, {}}, {"", "", "", ""}},
      {"A4 and media type once",
       {{.paperId = zkmodel::kA4, .deviceName = "Glossy"},
        {.paperId = zkmodel::kA4, .deviceName = "Glossy"},
        {.paperId = zkmodel::kA4, .deviceName = "Plain"}},
       {0, 0, 0}, {-1, -1, -1}, {"A4", "A4", "A4"}, {{}, {}, {}}, {"Glossy", "", "Plain"}},
      {"custom size in inches", {custom}, {0}, {-1}, {""}, {{5, 7.5}}, {""}},
      {"custom size turned", {customTurned}, {1}, {-1}, {""}, {{7.5, 5}}, {""}},
      {"custom size at 300 dpi", {halfDpi}, {0}, {-1}, {""}, {{10, 15}}, {""}},
      {"custom size without resolution", {noResolution}, {0}, {-1}, {""}, {{5, 7.5}}, {""}},
      {"no medium", {{.medium = false}}, {0}, {-1}, {""}, {{}}, {""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BackEnd b;
    const XLReading reading = b.Job(c.pages);
    ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    // The loop below indexes the reading by the page number of the case, so the two lengths have
    // to agree first.
    ASSERT_EQ(reading.pages.size(), c.pages.size());
    for (size_t i = 0; i < c.pages.size(); ++i) {
      SCOPED_TRACE(i);
      const zktest::XLPage& page = reading.pages[i];
      EXPECT_EQ(page.orientation, c.orientation[i]);
      EXPECT_EQ(page.mediaSource, c.source[i]);
      EXPECT_EQ(page.mediaSize, c.size[i]);
      EXPECT_EQ(page.mediaType, c.type[i]);
      EXPECT_EQ(page.customSize, c.custom[i]);
      EXPECT_EQ(page.customUnits, c.custom[i].empty() ? -1 : 0);
      EXPECT_EQ(page.copies, 1) << "a page without copies has one";
      // Orientation, then MediaSource, MediaType, then the size.
      const std::vector<uint8_t> ids = page.operators[0].AttributeIds();
      std::vector<uint8_t> want = {0x28};
      if (c.source[i] >= 0) want.push_back(0x26);
      if (!c.type[i].empty()) want.push_back(0x27);
      if (!c.size[i].empty()) want.push_back(0x25);
      if (!c.custom[i].empty()) want.insert(want.end(), {0x2F, 0x30});
      // The ids are compared as a sequence, so a wrong order fails as well as a missing or extra
      // attribute.
      EXPECT_EQ(ids, want);
      // After BeginPage: SetClipMode 0, the clip to the printable area of
      // a page with a medium (NewPath, Rectangle, SetClipIntersect), then
      // EndPage.
      ASSERT_EQ(page.operators.size(), c.pages[i].medium ? 6u : 3u);
      EXPECT_EQ(page.operators[1].code, 0x7F);
      EXPECT_EQ(page.operators[1].Number(0x54), 0);
      if (c.pages[i].medium) {
        EXPECT_EQ(page.operators[4].code, 0x67);
      }
    }
  }
}

// Every combination of protocol, resolution, orientation and paper over a
// job of three pages from two trays: each part of the framing depends on
// its own setting only.
TEST(KestrelPage, FramingOverEveryCombination) {
  // 3 protocols, 2 resolutions, 4 orientations and 2 kinds of paper make 48 jobs, each with a back
  // end of its own so that no tray or media type is remembered from the job before.
  const std::pair<int16_t, int16_t> kProtocols[] = {{2, 0}, {2, 1}, {3, 0}};
  for (const auto& [major, minor] : kProtocols) {
    for (const int16_t resolution : {300, 600}) {
      for (const int16_t orientation : {0, 90, 180, 270}) {
        for (const bool custom : {false, true}) {
          SCOPED_TRACE(testing::Message() << major << "." << minor << " " << resolution << " dpi "
                                          << orientation << (custom ? " custom" : " letter"));
          GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
          delete configuration->RemoveByKey(561);
          delete configuration->RemoveByKey(562);
          configuration->Add(new GValueAttribute(major, 561));
          configuration->Add(new GValueAttribute(minor, 562));
          BackEnd b(configuration);
          PageSpec page;
          page.orientation = orientation;
          page.resolution = static_cast<uint16_t>(resolution);
          // The letter runs use the same 4 x 6 inch dots as the custom ones. They must still say
          // LETTER, which shows that the paper id chooses the name and that the dimensions count
          // only when the id has none.
          page.width = static_cast<int16_t>(resolution * 4);  // 4 x 6 inches
          page.height = static_cast<int16_t>(resolution * 6);
          if (custom) page.paperId = 16390;
          std::vector<PageSpec> pages(3, page);
          // Pages one and two share a tray and the third changes it, so the expected sources are
          // 4, nothing and 1. Automatic selection is written like another tray and is not treated
          // as a missing one.
          pages[0].tray = pages[1].tray = zkmodel::kTray2;
          pages[2].tray = zkmodel::kAutoSelect;
          const XLReading reading = b.Job(pages, DocumentState(resolution));
          ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
          EXPECT_EQ(reading.major, major);
          EXPECT_EQ(reading.minor, minor);
          ASSERT_EQ(reading.sessions.size(), 1u);
          EXPECT_EQ(reading.sessions[0].unitsPerMeasure,
                    (std::vector<double>{double(resolution), double(resolution)}));
          ASSERT_EQ(reading.pages.size(), 3u);
          // 0, 90, 180 and 270 become 0 to 3. The odd codes lie on their side and swap the custom
          // size, so 4 x 6 is expected as 6 x 4.
          const int32_t code = orientation / 90;
          const bool turned = code == 1 || code == 3;
          const std::vector<int32_t> sources = {4, -1, 1};
          for (size_t i = 0; i < 3; ++i) {
            const zktest::XLPage& p = reading.pages[i];
            EXPECT_EQ(p.orientation, code) << i;
            EXPECT_EQ(p.mediaSource, sources[i]) << i;
            if (custom) {
              EXPECT_EQ(p.mediaSize, "") << i;
              EXPECT_EQ(p.customSize, (turned ? std::vector<double>{6, 4} : std::vector<double>{4, 6}))
                  << i;
            } else {
              EXPECT_EQ(p.mediaSize, "LETTER") << i;
              EXPECT_TRUE(p.customSize.empty()) << i;
            }
          }
        }
      }
    }
  }
}

// Gives id 16384 a name in the size list and then asks for other ids. 16385, 16500 and 17383 all
// find that name, so the range shares one entry and ends at 17383. 17384 is looked up under its
// own number, finds nothing and falls back to a custom size.
TEST(KestrelPage, UserFormsAreLookedUpAsTheFirstUserForm) {
  for (const int16_t id : {16385, 16500, 17383}) {
    GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
    // The list under 192 is the one the back end searches for size names. The entry is added
    // before the configuration is handed over, so the back end sees it from the start.
    auto* sizes = static_cast<MAssociationList*>(configuration->FindByKey(192));
    sizes->AddAssociation(new MPersistentAssociation(new GValueAttribute(16384, 0),
                                                     new GSelectionString("CUSTOM", 16384, 0), 0));
    BackEnd b(configuration);
    const XLReading reading = b.Job({{.paperId = id}});
    ASSERT_EQ(reading.pages.size(), 1u) << id;
    EXPECT_EQ(reading.pages[0].mediaSize, "CUSTOM") << id;
  }
  // One past the user forms is its own id.
  GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
  static_cast<MAssociationList*>(configuration->FindByKey(192))
      ->AddAssociation(new MPersistentAssociation(new GValueAttribute(16384, 0),
                                                  new GSelectionString("CUSTOM", 16384, 0), 0));
  BackEnd b(configuration);
  const XLReading reading = b.Job({{.paperId = 17384}});
  ASSERT_EQ(reading.pages.size(), 1u);
  EXPECT_EQ(reading.pages[0].mediaSize, "");
  EXPECT_FALSE(reading.pages[0].customSize.empty());
}

TEST(KestrelPage, WithoutSizeMapOnlyOrientationAndSource) {
  GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
  // With 192 and 85 both gone the page gets neither a named nor a custom size, and the device name
  // produces no media type. Tray 1, written as 5 with the full configuration, comes out as 0, like
  // a tray without a mapping.
  delete configuration->RemoveByKey(192);
  delete configuration->RemoveByKey(85);
  BackEnd b(configuration);
  const XLReading reading = b.Job({{.tray = zkmodel::kTray1, .deviceName = "Glossy"}});
  ASSERT_EQ(reading.pages.size(), 1u);
  EXPECT_EQ(reading.pages[0].operators[0].AttributeIds(), (std::vector<uint8_t>{0x28, 0x26}));
  EXPECT_EQ(reading.pages[0].mediaSource, 0);
  EXPECT_EQ(b.xl->GetCurrentMedium(), nullptr);
}

TEST(KestrelPage, GoldenPageStartAndEnd) {
  BackEnd b;
  ASSERT_EQ(b.Start(), 0);
  // Drops the session start so that the comparison begins with the page's own bytes.
  b.Take();
  ASSERT_EQ(b.Page({.orientation = 90, .tray = zkmodel::kManualFeed, .deviceName = "Gl"}), 0);
  EXPECT_NE(b.xl->GetCurrentMedium(), nullptr);
  // Each attribute is a type tag, the value, then F8 and the attribute id; the operator byte comes
  // after its attributes. Numbers are stored low byte first: EC 13 is 0x13EC = 5100 and C8 19 is
  // 0x19C8 = 6600. The strings carry a 16-bit length, 02 00 for "Gl" and 06 00 for "LETTER".
  EXPECT_EQ(Hex(b.Take()),
            "C0 01 F8 28 "                       // Orientation 1
            "C0 02 F8 26 "                       // MediaSource 2 (manual feed)
            "C8 C1 02 00 47 6C F8 27 "           // MediaType "Gl"
            "C8 C1 06 00 4C 45 54 54 45 52 F8 25 "  // MediaSize "LETTER"
            "43 "                                // BeginPage
            "C0 00 F8 54 7F "                    // SetClipMode 0
            "85 "                                // NewPath
            "E3 00 00 00 00 EC 13 C8 19 F8 42 A1 "  // Rectangle 0 0 5100 6600: the printable area
            "C0 00 F8 53 67");                   // SetClipIntersect interior
  ASSERT_EQ(b.EndPage(2), 0);
  // C1 02 00 is a 16-bit 2, the copy count in attribute 0x31, and 44 is EndPage. The page had no
  // copies at its start, so the count comes from the page end.
  EXPECT_EQ(Hex(b.Take()), "C1 02 00 F8 31 44");
  // The current medium lasts from page start to page end only; code that runs between pages must
  // expect null.
  EXPECT_EQ(b.xl->GetCurrentMedium(), nullptr);
}

// The engine draws from the printable area's corner and PCL XL measures
// from the paper's: the page's origin moves to the printable origin right
// after BeginPage.
TEST(KestrelPage, ThePageOriginIsThePrintableOrigin) {
  struct Case {
    const char* name;
    PageSpec page;
    std::vector<double> origin;  // empty: no SetPageOrigin
  };
  // The printable origin is part of the medium, so the last row, with an origin but no medium,
  // expects none. An origin of 0, 0 is the paper's corner already and sends nothing. The turned
  // page expects the medium's numbers as given, not swapped.
  const Case kCases[] = {
      {"letter margins", {.origin = {150, 120}}, {150, 120}},
      {"turned medium", {.orientation = 90, .origin = {300, 150}}, {300, 150}},
      {"no margins", {}, {}},
      {"no medium", {.medium = false, .origin = {150, 120}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BackEnd b;
    const XLReading reading = b.Job({c.page});
    ASSERT_TRUE(reading.Ok()) << reading.error;
    ASSERT_EQ(reading.pages.size(), 1u);
    const std::vector<XLOperator>& ops = reading.pages[0].operators;
    ASSERT_GE(ops.size(), 3u);
    if (c.origin.empty()) {
      EXPECT_EQ(ops[1].code, 0x7F);
      continue;
    }
    // SetPageOrigin comes directly after BeginPage and pushes SetClipMode from index 1 to 2. It
    // has to precede the clip, whose rectangle is measured from the page origin.
    EXPECT_EQ(ops[1].code, 0x75);
    const zktest::XLAttribute* origin = ops[1].Find(0x2A);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->value.numbers, c.origin);
    EXPECT_EQ(ops[2].code, 0x7F);
  }
}

TEST(KestrelPage, ANewPageSendsTheFillModeInForceAgain) {
  // BeginPage gives the printer its default fill mode back: the even-odd
  // fill the last page left in force must reach the next page's drawing.
  BackEnd b;
  ASSERT_EQ(b.Start(), 0);
  ASSERT_EQ(b.Page(), 0);
  GState* bundle = b.xl->GetState(GPeripheral::kGraphicsBundleKey);
  ASSERT_NE(bundle, nullptr);
  bundle->Add(new GFillMode(GFillMode::kAlternate));
  // Marks the fill mode as already sent. If it is pending again after the next page start, only
  // the change of page can have caused that.
  bundle->ClearAllPending();
  ASSERT_EQ(b.EndPage(), 0);
  ASSERT_EQ(b.Page(), 0);
  // The bundle is fetched again, as the pointer from the first page need not be valid after a page
  // end and a new page start.
  bundle = b.xl->GetState(GPeripheral::kGraphicsBundleKey);
  ASSERT_NE(bundle, nullptr);
  auto* mode = static_cast<GFillMode*>(bundle->FindByClassId(GFillMode::kClassId));
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->GetMode(), GFillMode::kAlternate);
  EXPECT_TRUE(mode->IsPending());
}

TEST(KestrelPage, DitherMatrixVendorCodesAndDownload) {
  struct Case {
    const char* name;
    uint8_t keyA;
    uint8_t keyB;
    uint32_t extra;
    int16_t resolution;
    std::vector<uint32_t> codes;
    bool download;
  };
  // The vendor code is sent only if key A is 2, key B is 18 or 22 and the resolution is 600;
  // changing one of these is enough to suppress it. A matrix marked with an extra value of 1 is
  // downloaded in its place, even though its keys are those of the first row.
  const Case kCases[] = {
      {"key B 18", 2, 18, 0, 600, {0x7A6B2008}, false},
      {"key B 22", 2, 22, 0, 600, {0x7A6B2009}, false},
      {"key B 5", 2, 5, 0, 600, {}, false},
      {"key A 1", 1, 18, 0, 600, {}, false},
      {"300 dpi", 2, 18, 0, 300, {}, false},
      {"marked for download", 2, 18, 1, 600, {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
    // The model may hold matrices of its own under 330. Replacing the whole list leaves the case's
    // matrix as the only candidate.
    delete configuration->RemoveByKey(330);
    auto* list = new MPersistentComposite(330);
    const uint8_t cells[6] = {10, 20, 30, 40, 50, 60};
    auto* matrix = new GDitherMatrix(3, 2, cells, static_cast<uint16_t>(c.resolution),
                                     static_cast<uint16_t>(c.resolution), c.keyA, c.keyB, 0, 0);
    matrix->SetExtraValue(c.extra);
    list->Add(matrix);
    configuration->Add(list);
    BackEnd b(configuration);
    GState* document = DocumentState(c.resolution);
    // The document selects the matrix by two numbers, 325 and 910, which are set to the matrix's
    // own keys here so that the lookup succeeds and the case turns on the remaining conditions.
    delete document->RemoveByKey(325);
    document->Add(new GValueAttribute(c.keyA, 325));
    document->Add(new GValueAttribute(c.keyB, 910));
    const XLReading reading = b.Job({{}}, document);
    ASSERT_TRUE(reading.Ok()) << reading.error;
    ASSERT_EQ(reading.pages.size(), 1u);
    // Vendor codes go before BeginPage.
    EXPECT_EQ(reading.sessions[0].vendorCodes, c.codes);
    // Counts the vendor codes over the whole job. A code that is repeated, or sent from inside the
    // page, would make this list differ from the one collected for the session.
    std::vector<uint32_t> codes;
    for (const XLOperator& op : reading.operators) {
      if (op.code == 0x46) codes.push_back(static_cast<uint32_t>(op.Number(0x91)));
    }
    EXPECT_EQ(codes, c.codes);
    const XLOperator* halftone = nullptr;
    // The search keeps the last match, and stays null if there is none, which the next check
    // compares with the case.
    for (const XLOperator& op : reading.pages[0].operators) {
      if (op.code == 0x6D) halftone = &op;
    }
    ASSERT_EQ(halftone != nullptr, c.download);
    if (c.download) {
      EXPECT_EQ(halftone->Find(0x32)->value.numbers, (std::vector<double>{3, 2}));
      EXPECT_EQ(halftone->Number(0x33), 2);
      EXPECT_EQ(halftone->Number(0x22), 0);
      EXPECT_EQ(halftone->data, (std::vector<uint8_t>(cells, cells + 6)));
      // 0xFB introduces embedded data with a one-byte length, enough for the six cells; longer
      // data needs 0xFA and a four-byte length.
      EXPECT_EQ(halftone->dataTag, 0xFB);
    }
  }
}

TEST(KestrelPage, ColourTreatmentFromThePageState) {
  GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
  BackEnd b(configuration);
  ASSERT_EQ(b.Start(), 0);
  b.Take();
  // Row 0: neutral greys (list 543: 70 -> 0, 71 -> 1), row 1: halftones
  // (533: 40 -> 0 ...), A: edge control (545: 93 -> 0, 94 -> 1), B: sRGB
  // (547: 98 -> 0, 99 -> 1).
  auto* treatment = new GHuewiseEnhancedAttribute(295, 0, 0, 0, 0, 0, 0, 94, 99);
  // Column 0 becomes 70, 71, 70, which list 543 turns into 0, 1, 0. Column 1 becomes 40, 41, 42,
  // which list 533 turns into 0, 1, 2. Using different values per row makes a mix-up of rows or
  // columns visible in the output.
  for (int32_t i = 0; i < 3; ++i) {
    treatment->SetEnhancedValue(i, 0, static_cast<uint8_t>(i == 1 ? 71 : 70));
    treatment->SetEnhancedValue(i, 1, static_cast<uint8_t>(40 + i));
  }
  GState* page = PageState({});
  page->Add(treatment);
  ASSERT_EQ(b.Send(new GPageStart(page, 0)), 0);
  // These bytes begin at BeginPage and end with the page still open, so there is no session around
  // them to check.
  const XLReading reading = ReadXL(b.Take(), false);
  ASSERT_TRUE(reading.Ok()) << reading.error;
  const std::vector<uint8_t> codes = reading.Codes();
  // The treatment operators stand between BeginPage and the clip set-up, so the settings are in
  // force before anything is drawn.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x43, 0x7E, 0x6D, 0x94, 0x92, 0x58, 0x7F, 0x85, 0xA1, 0x67}));
  // Collects the first number of every attribute of operator i, in the order written.
  const auto values = [&](size_t i) {
    std::vector<double> v;
    for (const auto& a : reading.operators[i].attributes) v.push_back(a.value.At(0));
    return v;
  };
  EXPECT_EQ(values(1), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(values(2), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(values(3), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(values(4), (std::vector<double>{1}));
  EXPECT_EQ(values(5), (std::vector<double>{1}));
}

// ------------------------------------------------------ failing channels

TEST(KestrelChannel, ARefusedWriteFailsTheJobWhereverItHappens) {
  struct Case {
    const char* name;
    int failFrom;        // the write that fails first
    bool bigPassThrough; // page 1 carries a block larger than the buffer
    std::vector<uint16_t> pageEnds;  // codes of the two page ends
  };
  // A small page stays in the buffer until its end flushes it, so the writes are page one, page
  // two and the document end, numbered 1 to 3. The code 5 is reported once, by the page end that
  // meets the failure. Later pages then answer 0 although their output is dropped.
  const Case kCases[] = {
      {"first page end", 1, false, {5, 0}},
      {"second page end", 2, false, {0, 5}},
      {"last flush of the document end", 3, false, {0, 0}},
      {"inside a drawing", 1, true, {5, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BackEnd b;
    b.provider.log->failFrom = c.failFrom;
    ASSERT_EQ(b.Start(), 0);
    ASSERT_EQ(b.Page(), 0);
    if (c.bigPassThrough) {
      // 9000 bytes exceed the 8192-byte buffer, so the channel refuses a write while the block is
      // still being copied. The command itself answers 0; the error is kept and reported by the
      // page end.
      std::vector<uint8_t> block(9000, 7);
      EXPECT_EQ(b.Send(new GPassThroughCommand(block.data(), 9000, 767, 0)), 0);
    }
    EXPECT_EQ(b.EndPage(), c.pageEnds[0]);
    ASSERT_EQ(b.Page(), 0);
    EXPECT_EQ(b.EndPage(), c.pageEnds[1]);
    // Never reported as printed: the end fails and the channel is aborted.
    EXPECT_NE(b.End(), 0);
    EXPECT_EQ(b.provider.log->aborted, 1);
    EXPECT_FALSE(b.xl->IsOutputEnabled());
    // Nothing was written after the failure.
    EXPECT_EQ(b.provider.log->writes, c.failFrom);

    // The stored flag stays as it is; a copy and the next document write
    // again.
    const std::string stored = zktest::Save(*b.xl, zktest::StoredForm::kBinaryStream);
    GKestrel copy(*b.xl);
    EXPECT_FALSE(copy.IsOutputEnabled());
    // 0 turns the failure off, so the same back end can run a second job on a working channel. Its
    // abort count must stay at 1.
    b.provider.log->failFrom = 0;
    b.provider.log->bytes.clear();
    const XLReading again = b.Job({{}});
    EXPECT_TRUE(again.Ok()) << again.error;
    EXPECT_EQ(again.pages.size(), 1u);
    EXPECT_EQ(b.provider.log->aborted, 1);
    EXPECT_TRUE(b.xl->IsOutputEnabled());
    std::unique_ptr<RWCollectable> restored(
        zktest::Restore(stored, zktest::StoredForm::kBinaryStream));
    ASSERT_TRUE(restored);
    EXPECT_FALSE(static_cast<GKestrel*>(restored.get())->IsOutputEnabled());
  }
}

// A channel whose EndPage answers a code.
class PageEndChannel : public GOutputChannel {
 public:
  explicit PageEndChannel(uint16_t code) : GOutputChannel(RWWString(u"page")), code_(code) {}
  // A refused write answers 9 and leaves the data, the written count and the byte count alone. A
  // successful one adds to the byte count, which the state-check test reads through GetByteCount.
  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override {
    if (failWrites) return 9;
    data.append(static_cast<const char*>(bytes), length);
    written = length;
    AddToByteCount(length);
    return 0;
  }
  uint16_t EndPage() override {
    // The call is counted even when the answer is an error code, so a test can tell a failed
    // EndPage from one that was not called.
    ++pageEnds;
    return code_;
  }
  bool IsUsable() override { return true; }
  std::string data;
  int pageEnds = 0;
  bool failWrites = false;

 private:
  uint16_t code_;
};

// A spooler counts the pages a channel ends: each page ends at the next
// one's start, the last with the job, its trailer included; a manual-duplex
// break ends the page it follows, and the page after it ends once.
TEST(KestrelChannel, EveryPageEndsOnceOnTheChannel) {
  const std::pair<int, bool> kCases[] = {{1, false}, {3, false}, {3, true}};
  for (const auto& [pages, duplexBreak] : kCases) {
    SCOPED_TRACE(testing::Message() << pages << (duplexBreak ? " pages around a break" : " pages"));
    BackEnd b;
    ASSERT_EQ(b.Start(), 0);
    for (int i = 0; i < pages; ++i) {
      ASSERT_EQ(b.Page(), 0);
      ASSERT_EQ(b.EndPage(), 0);
      if (duplexBreak && i == 0) {
        ASSERT_EQ(b.Send(new GManualDuplexFirstHalf(u"doc", u"out", 0)), 0);
      }
    }
    // Before the document end the last page is still open on the channel. With three pages and a
    // break after the first, the break ends page one, the start of page two ends nothing, and the
    // start of page three ends page two: 2 = 3 - 1.
    EXPECT_EQ(b.provider.log->pageEnds, pages - 1);
    ASSERT_EQ(b.End(), 0);
    EXPECT_EQ(b.provider.log->pageEnds, pages);
    EXPECT_EQ(b.provider.log->ended, 1);
  }
}

TEST(KestrelChannel, ManualDuplexBreak) {
  struct Case {
    const char* name;
    uint16_t endPageCode;
    bool failWrites;
    uint16_t want;
    int pageEnds;
  };
  // The break first writes and then ends the page. A failed write returns 9 and EndPage is not
  // reached, so its count stays 0; a failing EndPage has been called once and its 6 is passed on.
  const Case kCases[] = {
      {"good channel", 0, false, 0, 1},
      {"EndPage fails", 6, false, 6, 1},
      {"write fails", 0, true, 9, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared before the back end, so the channel outlives the object that writes to it.
    // SetChannel makes the document use it in place of one opened by the back end.
    PageEndChannel channel(c.endPageCode);
    BackEnd b;
    auto* start = new GDocumentStart(u"doc", u"out", nullptr, DocumentState(), 0);
    start->SetChannel(&channel);
    ASSERT_EQ(b.Send(start), 0);
    // Pushes the session start out while writes still succeed. Otherwise it would be flushed
    // together with the break and fail, or be mixed into the bytes compared below.
    XLFlushStream(b.xl->GetStream());
    channel.failWrites = c.failWrites;
    channel.data.clear();
    EXPECT_EQ(b.Send(new GManualDuplexFirstHalf(u"doc", u"out", 0)), c.want);
    EXPECT_EQ(channel.pageEnds, c.pageEnds);
    if (!c.failWrites) {
      // Three bytes of header, 120 letters and three bytes of trailer make 126. In the header 78
      // is the length, 0x78 = 120, held in a single byte.
      ASSERT_EQ(channel.data.size(), 126u);
      EXPECT_EQ(Hex(channel.data.substr(0, 3)), "C8 C0 78");
      EXPECT_EQ(channel.data.substr(3, 120), std::string(120, 'H'));
      EXPECT_EQ(Hex(channel.data.substr(123)), "F8 81 47");
      const XLReading reading = ReadXL(channel.data, false);
      ASSERT_TRUE(reading.Ok()) << reading.error;
      ASSERT_EQ(reading.operators.size(), 1u);
      EXPECT_EQ(reading.operators[0].code, 0x47);
    }
    // Ends the document that the test left open, before the back end and then the channel go out
    // of scope.
    b.Send(new GJobAbort(0));
  }
}

TEST(KestrelChannel, StateCheckAfterEveryBufferThenEveryHundredThousandBytes) {
  // Notes the channel's byte count at each state check, so the spacing of the checks can be worked
  // out afterwards.
  class Checked : public PageEndChannel {
   public:
    Checked() : PageEndChannel(0) {}
    uint16_t CheckState() override {
      checks.push_back(GetByteCount());
      return 0;
    }
    std::vector<uint32_t> checks;
  } channel;
  BackEnd b;
  auto* start = new GDocumentStart(u"doc", u"out", nullptr, DocumentState(), 0);
  start->SetChannel(&channel);
  ASSERT_EQ(b.Send(start), 0);
  XLStream* s = b.xl->GetStream();
  XLFlushStream(s);
  // The session start has caused checks of its own; only those made for the blocks below are of
  // interest.
  channel.checks.clear();
  const std::vector<uint8_t> block(8192, 1);
  // 40 x 8192 = 327680 bytes. Counting the blocks alone, 13 of them make 106496, the first total
  // over 100000; after that a gap of more than 100000 also takes 13 buffers. The checks are
  // therefore dense at first and then rare.
  for (int i = 0; i < 40; ++i) XLWriteBytes(s, block.data(), 8192);
  XLFlushStream(s);
  // Below 100000 bytes after every buffer; then only past 100000 more.
  ASSERT_GE(channel.checks.size(), 14u);
  uint32_t last = 0;
  for (size_t i = 0; i < channel.checks.size(); ++i) {
    const uint32_t count = channel.checks[i];
    if (last >= 100000) {
      EXPECT_GT(count - last, 100000u) << i;
    }
    last = count;
  }
  // One check per buffer would give 40, so fewer than that shows that the checks do thin out.
  EXPECT_LT(channel.checks.size(), 40u);
  // An empty hand-over checks nothing and writes nothing.
  const size_t before = channel.checks.size();
  // Called directly with length 0, which is what flushing an empty stream hands to its sink.
  b.xl->FlushBuffer(s, 0, s->buffer, 0);
  EXPECT_EQ(channel.checks.size(), before);
  b.Send(new GJobAbort(0));
}

// --------------------------------------------------------------- commands

TEST(KestrelCommands, PassThroughOnlyForItsLanguage) {
  BackEnd b;
  ASSERT_EQ(b.Start(), 0);
  ASSERT_EQ(b.Page(), 0);
  b.Take();
  const uint8_t data[] = {1, 2, 3};
  // 788 is another language than this back end's 767. The block is dropped without an error, so a
  // job may carry data for several languages.
  EXPECT_EQ(b.Send(new GPassThroughCommand(data, 3, 788, 0)), 0);
  EXPECT_EQ(b.Take(), "");
  EXPECT_EQ(b.Send(new GPassThroughCommand(data, 3, 767, 0)), 0);
  // BF is the operator, FA announces a four-byte length, 03 00 00 00 is that length with the low
  // byte first, and the three data bytes follow unchanged.
  EXPECT_EQ(Hex(b.Take()), "BF FA 03 00 00 00 01 02 03");
}

TEST(KestrelCommands, ColourMapHalftoneAndTransform) {
  BackEnd b;
  ASSERT_EQ(b.Start(), 0);
  b.Take();
  // Outside a page the transform writes nothing and stays pending.
  GTransformAttribute transform(90, 10, -20, 1.0f, 0.5f);
  // The handler uses the pending mark to tell unsent settings from sent ones. It is cleared only
  // once the bytes are written, so a transform met outside a page is still due when a page begins.
  transform.SetPending(1);
  EXPECT_EQ(b.xl->HandleTransformAttribute(&transform), 0);
  EXPECT_EQ(b.Take(), "");
  EXPECT_TRUE(transform.IsPending());
  ASSERT_EQ(b.Page(), 0);
  b.Take();
  EXPECT_EQ(b.xl->HandleTransformAttribute(&transform), 0);
  EXPECT_FALSE(transform.IsPending());
  // The placement is reset first, then origin, rotation and scale follow in that order. 0A 00 EC
  // FF is 10, -20, 5A 00 is 90, and the two floats 00 00 80 3F and 00 00 00 3F are 1.0 and 0.5.
  EXPECT_EQ(Hex(b.Take()),
            "74 D3 0A 00 EC FF F8 2A 75 C3 5A 00 F8 29 76 D5 00 00 80 3F 00 00 00 3F F8 2B 77");

  // Colour map 16 -> 1 (list 537), halftone 41 -> 1 (list 533).
  GColorMap map(16, 0);
  map.SetPending(1);
  EXPECT_EQ(b.xl->HandleColorMap(&map), 0);
  EXPECT_FALSE(map.IsPending());
  GHalftone halftone(41, 0);
  EXPECT_EQ(b.xl->HandleHalftone(&halftone), 0);
  // Two vendor codes, 0x7A6B1001 for the colour map and 0x7A6B1002 for the halftone, each with its
  // mapped value 1 in attribute 0x93. What is sent is the result of the list lookup, not 16 or 41.
  EXPECT_EQ(Hex(b.Take()),
            "C2 01 10 6B 7A F8 91 C0 01 F8 93 46 C2 02 10 6B 7A F8 91 C0 01 F8 93 46");
}

// PCL XL begins every page in its default graphics state: a page placed
// and drawn as the page before it (a scaled job, a copy of a kept page)
// must send its placement and its graphics state again, or it prints
// unscaled from the corner and fills by the default rule.
TEST(KestrelCommands, EveryPageSendsItsPlacementAndGraphicsStateAgain) {
  BackEnd b;
  ASSERT_EQ(b.Start(), 0);
  const GTransformAttribute half(0, 75, 60, 0.5f, 0.5f, 103);
  // Two identical pages: a back end that compared the second page's settings with what it had last
  // sent would find no change and leave them out.
  for (int page = 0; page < 2; ++page) {
    GState* state = PageState({});
    state->Add(new GTransformAttribute(half));
    ASSERT_EQ(b.Send(new GPageStart(state, 0)), 0);
    auto* bundle = new GGraphicBundle;
    // The same transform is in the page state and in the drawing's bundle. Within a page it must
    // be sent once only, which the count of 1 per page checks below.
    bundle->Add(new GTransformAttribute(half));
    bundle->SetFillMode(new GFillMode(GFillMode::kAlternate));
    ASSERT_EQ(b.Send(new GRectangleGraphic(GRect(0, 0, 100, 100), bundle)), 0);
    ASSERT_EQ(b.EndPage(), 0);
  }
  ASSERT_EQ(b.End(), 0);
  const XLReading reading = ReadXL(b.Take());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  ASSERT_EQ(reading.pages.size(), 2u);
  for (const zktest::XLPage& page : reading.pages) {
    int scaled = 0, evenOdd = 0;
    for (const XLOperator& op : page.operators) {
      if (op.code == 0x77 && op.Number(0x2B) == 0.5) ++scaled;  // SetPageScale
      if (op.code == 0x6E && op.Number(0x46) == 1) ++evenOdd;   // SetFillMode eEvenOdd
    }
    EXPECT_EQ(scaled, 1);
    EXPECT_EQ(evenOdd, 1);
  }
}

TEST(KestrelCommands, ForbiddenCharacterAndEquality) {
  GKestrel a;
  EXPECT_TRUE(a.HasForbiddenCharacter("a!b"));
  // The literal is split because a hex escape takes as many hex digits as follow; unsplit, the b
  // would become part of the escape.
  EXPECT_FALSE(a.HasForbiddenCharacter("a\x1b" "b"));
  EXPECT_FALSE(a.HasForbiddenCharacter(""));
  GKestrel b;
  EXPECT_TRUE(a.IsEqualTo(&b));
  // The stored setting takes part in the comparison, so two back ends that differ in it alone are
  // not equal.
  b.SetStoredSetting(3);
  EXPECT_FALSE(a.IsEqualTo(&b));
  EXPECT_TRUE(a.IsKindOf(767) && a.IsKindOf(765) && a.IsKindOf(760) && a.IsKindOf(753));
}

// ------------------------------------------------------------ stored form

TEST(KestrelStoredForm, TwentyBytesAfterTheBase) {
  // The classes table counts on this row.
  EXPECT_EQ(zktest::RowsKeptIn("pclxl"), std::set<std::string>{"GKestrel"});
  GKestrel object;
  // A negative setting shows that the sign survives saving and restoring.
  object.SetStoredSetting(-2);
  zktest::ExpectRoundTrip(object);
  // The back end's own part is the last 20 bytes of its contents: version,
  // stored setting, pending code, output flag, resolutions, colour flag.
  BackEnd b;
  // 300 dpi is 0x012C, stored as 2C 01 for each of the two resolutions. The object saved next to
  // it never starts a document, so its resolutions are 0, and its stored setting of 7 stands right
  // after the version.
  ASSERT_EQ(b.Start(DocumentState(300)), 0);
  GKestrel colour;
  colour.SetStoredSetting(7);
  const std::string base = zktest::Save(colour, zktest::StoredForm::kFile);
  const std::string bytes = zktest::Save(*b.xl, zktest::StoredForm::kFile);
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 20)),
            "01 00 00 00 01 00 00 00 01 00 00 00 2C 01 2C 01 00 00 00 00");
  EXPECT_EQ(Hex(base.substr(base.size() - 20)),
            "01 00 00 00 07 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00");
  b.Send(new GJobAbort(0));
}

// ------------------------------------------------------------- whole jobs

TEST(KestrelJob, ApplyingItMakesItThePrinterNodesBackEnd) {
  // As in BackEnd, nothing passes the provider on; it has to exist before the document starts and
  // is destroyed after the printer.
  zktest::MemoryProvider provider;
  GPrinter printer(GPrinter::kBackEndKey);
  printer.Add(new GPJL(GPrinter::kPJLKey));
  GKestrel model(zkmodel::kXLBackEndName, nullptr, nullptr, 0);
  model.SetConfiguration(zkmodel::BuildXLBackEndConfiguration());
  // The printer node receives a back end of its own, not the model itself, as the pointer
  // comparison below shows. The model keeps its configuration and can be applied again.
  ASSERT_EQ(model.ApplyTo(&printer), 0);
  ASSERT_NE(printer.GetBackEnd(), nullptr);
  ASSERT_EQ(printer.GetBackEnd()->ClassId(), GKestrel::kClassId);
  EXPECT_NE(printer.GetBackEnd(), &model);

  // Answers with the class of the returned command. A step that succeeds returns a command of the
  // class that was sent and a failed one returns an error command; 0 stands for no command at all.
  const auto send = [&printer](GCommand* command) {
    GCommandRef result(printer.ProcessCommand(command));
    return result ? result->ClassId() : 0;
  };
  ASSERT_EQ(send(new GDocumentStart(u"doc", u"out", nullptr, DocumentState(), 0)),
            GDocumentStart::kClassId);
  for (const PageSpec& page : {PageSpec{.copies = 2, .tray = zkmodel::kTray2},
                               PageSpec{.paperId = zkmodel::kA4, .orientation = 270}}) {
    ASSERT_EQ(send(new GPageStart(PageState(page), 0)), GPageStart::kClassId);
    auto* end = new GState(256);
    // The page end repeats the copy count only if the page has one, so the second page goes
    // through without it.
    if (page.copies >= 0) end->Add(new GValueAttribute(page.copies, 257));
    ASSERT_EQ(send(new GPageEnd(end, 0)), GPageEnd::kClassId);
  }
  ASSERT_EQ(send(new GDocumentEnd(u"doc", u"out", new GState(246), 0)), GDocumentEnd::kClassId);
  EXPECT_EQ(provider.log->ended, 1);
  EXPECT_EQ(provider.log->aborted, 0);

  // The job begins with the PJL header of the printer node, so it is read by the job reader, which
  // checks the language named there as well as the PCL XL inside.
  const zktest::XLJob job = zktest::ReadXLJob(provider.log->bytes);
  ASSERT_TRUE(job.Ok()) << job.error << job.xl.error << " at " << job.xl.errorOffset;
  EXPECT_EQ(job.language, "PCLXL");
  ASSERT_EQ(job.xl.pages.size(), 2u);
  EXPECT_EQ(job.xl.pages[0].copies, 2);
  EXPECT_EQ(job.xl.pages[0].mediaSource, 4);
  EXPECT_EQ(job.xl.pages[1].orientation, 3);
  EXPECT_EQ(job.xl.pages[1].mediaSize, "A4");
}

// The printer node opens the channel; a write the channel refuses on the
// first page still fails the document end, so the node aborts the job.
TEST(KestrelJob, AJobCutShortIsAbortedByThePrinterNode) {
  zktest::MemoryProvider provider;
  // Lets the header through and refuses the next write, so the failure falls into the back end's
  // part of the job.
  provider.log->failFrom = 2;
  GPrinter printer(GPrinter::kBackEndKey);
  printer.Add(new GPJL(GPrinter::kPJLKey));
  GKestrel model(zkmodel::kXLBackEndName, nullptr, nullptr, 0);
  model.SetConfiguration(zkmodel::BuildXLBackEndConfiguration());
  ASSERT_EQ(model.ApplyTo(&printer), 0);
  const auto send = [&printer](GCommand* command) {
    GCommandRef result(printer.ProcessCommand(command));
    return result ? result->ClassId() : 0;
  };
  // The PJL header is the first write, the back end's first page the
  // second.
  EXPECT_EQ(send(new GDocumentStart(u"doc", u"out", nullptr, DocumentState(), 0)),
            GDocumentStart::kClassId);
  EXPECT_EQ(send(new GPageStart(PageState({}), 0)), GPageStart::kClassId);
  // The page start only fills the buffer and succeeds; the refused write comes to light when the
  // page end flushes it.
  EXPECT_EQ(send(new GPageEnd(new GState(256), 0)), GErrorCommand::kClassId);
  // Still 2 after the failed page end, so the refused write was not repeated.
  EXPECT_EQ(provider.log->writes, 2);
  EXPECT_EQ(send(new GDocumentEnd(u"doc", u"out", new GState(246), 0)), GErrorCommand::kClassId);
  EXPECT_EQ(provider.log->aborted, 1);
}

TEST(KestrelJob, AnAbortClosesTheSessionAndTheChannel) {
  {
    BackEnd b;
    ASSERT_EQ(b.Start(), 0);
    ASSERT_EQ(b.Page(), 0);
    EXPECT_EQ(b.Send(new GJobAbort(0)), 0);
    EXPECT_EQ(b.provider.log->aborted, 1);
    EXPECT_FALSE(b.xl->IsDocumentActive());
    EXPECT_FALSE(b.xl->IsInDocument());
    // The page is left open: the aborted channel takes the job away.
    const std::string& bytes = b.provider.log->bytes;
    ASSERT_GE(bytes.size(), 5u);
    // The clip to the printable area ends the page start; CloseDataSource
    // and EndSession follow.
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 5)), "F8 53 67 49 42");
  }
  {
    // Outside a document nothing is written.
    BackEnd b;
    // An abort without a document is not an error, so a caller may send one without first asking
    // whether a job is active.
    EXPECT_EQ(b.Send(new GJobAbort(0)), 0);
    EXPECT_EQ(b.provider.log->bytes, "");
  }
}

}  // namespace kestrel_test
}  // namespace
