// The PostScript back end's job and page framing: document-start settings
// in the setup and the page setups, copies and collate, media positions,
// the landscape swap, the screen line, negative output, raw mode and
// pass-through, the channel's page calls and its failures, the download
// header, the stored form, and whole jobs run by Ghostscript.
#include "postscript/pscript.h"

#include <set>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/media.h"
#include "config/valattr.h"
#include "support/rowsites.h"
#include "support/gsrun.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "jobstream/printer.h"
#include "jobstream/xform.h"
#include "model/refmodel.h"
#include "model/refps.h"
#include "persist/outchan.h"
#include "persist/passoc.h"
#include "rw/wstring.h"
#include "support/codecdefs.h"
#include "support/memchan.h"
#include "support/roundtrip.h"

namespace {
namespace pscript_test {

using namespace std::string_literals;

// A channel the test keeps, carried by the document start, counting its
// page calls; writes fail from a given call on.
class RecordingChannel : public GOutputChannel {
 public:
  RecordingChannel() : GOutputChannel(RWWString(u"recording")) {}
  std::string bytes;
  int writes = 0;
  int starts = 0;
  int endPages = 0;
  int ends = 0;
  int aborts = 0;
  // Calls are counted from 1, so failFrom = 1 refuses the very next write of a new channel and 0
  // leaves writing on. Once the count has passed failFrom, later writes are refused too, until a
  // test sets it back to 0.
  int failFrom = 0;
  uint16_t failCode = 9;
  // What Start answers. Anything but 0 stands for a channel that could not begin the page.
  uint16_t startCode = 0;

  uint16_t Write(const void* data, uint32_t length, uint32_t& written) override {
    // The count goes up before the test, so a refused call counts as well; a test can aim at the
    // next write by setting failFrom to writes + 1.
    ++writes;
    // Cleared before the refusal, so a failed call reports no bytes written instead of whatever
    // the caller had in the variable.
    written = 0;
    if (failFrom != 0 && writes >= failFrom) return failCode;
    bytes.append(static_cast<const char*>(data), length);
    written = length;
    return 0;
  }
  uint16_t Start() override {
    ++starts;
    return startCode;
  }
  uint16_t EndPage() override {
    ++endPages;
    return 0;
  }
  uint16_t End() override {
    ++ends;
    return 0;
  }
  uint16_t Abort() override {
    ++aborts;
    return 0;
  }
  bool IsUsable() override { return true; }
};

// The size is in dots at 600 dpi. The printable area is 300 dots smaller each way with its origin
// at (150, 120): Letter, 5100 x 6600, gets 4800 x 6300. The origin's 120 shows up again in the
// coordinate texts below, as 6600 - 120 = 6480.
GMedia* Medium(int16_t id, int16_t width, int16_t height, const char* deviceName = nullptr) {
  auto* medium = new GMedia("paper", GShortPoint(width, height),
                            GShortPoint(static_cast<int16_t>(width - 300), static_cast<int16_t>(height - 300)),
                            GShortPoint(150, 120), 0, id, 600, 600, 259);
  if (deviceName) medium->SetDeviceName(deviceName);
  return medium;
}

// Tests fill this with designated initializers, which must follow the order of declaration, so
// moving a field breaks their calls.
struct Page {
  int16_t rotation = 0;
  int16_t copies = 0;     // 0: none
  int16_t source = -1;    // -1: none
  int16_t noSwap = 0;
  int16_t mediaId = zkmodel::kLetter;
  // 5100 / 600 * 72 = 612 points wide and 6600 / 600 * 72 = 792 points high, the sizes the setup
  // texts expect.
  int16_t width = 5100;   // Letter at 600 dpi
  int16_t height = 6600;
  const char* deviceName = nullptr;
  bool transform = false;
};

// Builds a fresh state for one page start. Rotation and medium go in even at their defaults; the
// other settings are left out when unset, so that a test can tell "not given" from a given value.
GState* PageState(const Page& p) {
  auto* state = new GState(256);
  state->Add(new GValueAttribute(p.rotation, 265));
  if (p.copies != 0) state->Add(new GValueAttribute(p.copies, 257));
  // Tested against -1 and not 0, because zero could be a source number of its own.
  if (p.source >= 0) state->Add(new GValueAttribute(p.source, 258));
  if (p.noSwap != 0) state->Add(new GValueAttribute(p.noSwap, 954));
  state->Add(Medium(p.mediaId, p.width, p.height, p.deviceName));
  if (p.transform) state->Add(new GTransformAttribute(0, 150, 120, 1.0f, 1.0f));
  return state;
}

// Document attributes by key; the resolution group is added.
GState* DocumentState(std::initializer_list<std::pair<uint32_t, int16_t>> values = {},
                      int16_t resolution = 600) {
  // Each call makes a new state, also when it is a default argument of Job::Start, so no two
  // documents share one.
  auto* state = new GState(246);
  auto* group = new GState(249);
  // Both resolution keys get the same number. A test passes 0 here to see what the back end falls
  // back to.
  group->Add(new GValueAttribute(resolution, 323));
  group->Add(new GValueAttribute(resolution, 324));
  state->Add(group);
  for (const auto& [key, value] : values) state->Add(new GValueAttribute(value, key));
  return state;
}

// One back end with its channel. The channel is declared first and so destroyed last: the back
// end, released by hold, may still reach it while it goes away. For the same reason of order, hold
// must come after ps, from which it is initialised.
struct Job {
  RecordingChannel channel;
  GPostScript* ps = new GPostScript(zkmodel::kPostScriptBackEndName, nullptr, nullptr,
                                    GPrinter::kBackEndKey);
  GCountedPtr hold{ps};

  Job() { ps->SetConfiguration(zkmodel::BuildPostScriptBackEndConfiguration()); }

  // Turns the outcome of a command into a plain number: the code of an error command, or 0 when
  // there is no result or a result of another class. The class is checked before the cast, and the
  // reference releases the result on return.
  uint16_t Send(GCommand* command) {
    GCommandRef result(ps->ProcessCommand(command));
    if (result && result->ClassId() == GErrorCommand::kClassId) {
      return static_cast<GErrorCommand*>(result.Get())->GetErrorCode();
    }
    return 0;
  }
  // The channel travels with the document start, so the back end uses the test's channel instead
  // of opening one of its own. The default document is built anew at each call.
  uint16_t Start(GState* document = DocumentState(), const char16_t* name = u"Report") {
    auto* command = new GDocumentStart(name, u"out", nullptr, document, 0);
    command->SetChannel(&channel);
    return Send(command);
  }
  uint16_t StartPage(const Page& page = {}) { return Send(new GPageStart(PageState(page), 0)); }
  uint16_t EndPage() { return Send(new GPageEnd(new GState(256), 0)); }
  // The end carries a state of its own, which some settings are read from; the default one is
  // empty.
  uint16_t End(GState* document = new GState(246)) {
    return Send(new GDocumentEnd(u"Report", u"out", document, 0));
  }
  // The length is narrowed to 16 bits, so data must stay below 65536 bytes.
  uint16_t Pass(const std::string& data) {
    return Send(new GPassThroughCommand(reinterpret_cast<const uint8_t*>(data.data()),
                                        static_cast<uint16_t>(data.size()), GPostScript::kLanguage,
                                        0));
  }
  // A job of pages, whole.
  std::string Run(GState* document, const std::vector<Page>& pages) {
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and this method
    // returns a string. A failing step therefore does not stop the later ones.
    EXPECT_EQ(Start(document), 0);
    for (const Page& page : pages) {
      EXPECT_EQ(StartPage(page), 0);
      EXPECT_EQ(EndPage(), 0);
    }
    EXPECT_EQ(End(), 0);
    return channel.bytes;
  }
};

// The text of page n's setup (from "%%Page: n n" to its end).
std::string PageSetup(const std::string& job, int n) {
  // Both numbers of the comment are the same here, for example "%%Page: 2 2" for the second page.
  const std::string head = "%%Page: " + std::to_string(n) + " " + std::to_string(n) + "\r\n";
  const size_t from = job.find(head);
  if (from == std::string::npos) return std::string();
  const size_t to = job.find("%%EndPageSetup", from);
  // If the end mark is missing, the length is larger than what is left and substr gives the rest
  // of the job.
  return job.substr(from, to - from);
}

std::string SetupText(const std::string& job) {
  const size_t from = job.find("%%BeginSetup");
  const size_t to = job.find("%%EndSetup");
  return from == std::string::npos ? std::string() : job.substr(from, to - from);
}

// Twenty dots an inch are enough, as only the exit code and the number of pages are looked at. The
// page count includes copies, which Ghostscript makes itself.
void ExpectGhostscriptReads(const std::string& job, size_t pages) {
  const zktest::GsResult r = zktest::RunGhostscript(job, 20);
  EXPECT_EQ(r.exitCode, 0) << r.messages;
  EXPECT_EQ(r.pages.size(), pages) << r.messages;
}

// ------------------------------------------------------------ document

// A title the code page cannot hold is escaped in the header, not dropped.
TEST(PSJob, TitleOutsideTheCodePageIsEscaped) {
  const struct {
    const char16_t* name;
    const char* title;
  } cases[] = {{u"\u30C6\u30B9\u30C8.txt", "%%Title: \\u30C6\\u30B9\\u30C8.txt\r\n"},
               {u"smile \U0001F600", "%%Title: smile \\U0001F600\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Job j;
    EXPECT_EQ(j.Start(DocumentState(), c.name), 0);
    EXPECT_EQ(j.StartPage(), 0);
    EXPECT_EQ(j.EndPage(), 0);
    EXPECT_EQ(j.End(), 0);
    EXPECT_NE(j.channel.bytes.find(c.title), std::string::npos);
  }
}

TEST(PSJob, DocumentStartSettingsReachTheSetupBlock) {
  Job j;
  const std::string job = j.Run(DocumentState({{247, 1}, {252, 0}}, 300), {Page{}});
  // A search from the right that may begin no later than position 0 can match nowhere but at the
  // start, so a result of 0 means "begins with". The same idiom is used throughout these tests.
  EXPECT_EQ(job.rfind("%!PS-Adobe-3.0\r\n", 0), 0u);
  EXPECT_NE(job.find("%%Title: Report\r\n"), std::string::npos);
  // The order of the lines is part of the expectation. The bracket pushes a mark, stopped catches
  // an error raised by setpagedevice, and cleartomark drops whatever is left above the mark, so a
  // printer that refuses a setting still goes on with the job. The resolution is the document's
  // 300, while the page size comes from the medium: 5100 x 6600 dots at 600 dpi are 612 x 792
  // points.
  EXPECT_NE(SetupText(job).find("<</ProcessColorModel /DeviceGray>> setpagedevice\r\n"
                            "[{\r\n<</DeferredMediaSelection true\r\n/HWResolution [300 300]\r\n"
                            "/PreRenderingEnhance false\r\n/PageSize [612 792] /ImagingBBox null\r\n"
                            "/NumCopies 1\r\n/Collate false\r\n/Duplex false\r\n"
                            "/PostRenderingEnhance true\r\n/LeanMode false\r\n"
                            ">> setpagedevice\r\n} stopped cleartomark\r\n"),
            std::string::npos)
      << SetupText(job);
  // Nothing changed since: the first page setup has no block.
  EXPECT_EQ(PageSetup(job, 1).find("setpagedevice"), std::string::npos);
  // One portrait Letter page, so the box of the whole job is that page's size in points.
  EXPECT_NE(job.find("%%BoundingBox: 0 0 612 792\r\n"), std::string::npos);
  EXPECT_EQ(j.channel.starts, 1);
  EXPECT_EQ(j.channel.endPages, 0);  // the last page ends with the channel, by its owner
  ExpectGhostscriptReads(job, 1);
}

TEST(PSJob, CopiesAtDocumentLevelThenOnAPage) {
  Job j;
  const std::string job = j.Run(DocumentState({{247, 3}}), {Page{}, Page{.copies = 2}});
  // Three copies also switch collating on. The first page names no count, so the document's stands
  // for it.
  EXPECT_NE(SetupText(job).find("/NumCopies 3\r\n/Collate true\r\n"), std::string::npos);
  // The page's own count replaces the document's, and collating goes off with it. Settings that
  // did not change, such as the page size, are not repeated: the block holds these two lines and
  // nothing else.
  EXPECT_NE(PageSetup(job, 2).find("[{\r\n<</NumCopies 2\r\n/Collate false\r\n>> setpagedevice"),
            std::string::npos)
      << PageSetup(job, 2);
  // Ghostscript makes the copies: three of the first page, two of the second.
  ExpectGhostscriptReads(job, 5);
}

// Settings are written as differences from what the printer already has. Page 2 equals page 1 and
// writes none; page 3 is turned by 90 degrees, so its size alone goes out, as 792 x 612, without
// the tray.
TEST(PSJob, SecondPageWithTheSameMediumWritesNoBlockAndATurnSwapsTheSize) {
  Job j;
  const std::string job =
      j.Run(DocumentState(), {Page{.source = zkmodel::kTray2}, Page{.source = zkmodel::kTray2},
                              Page{.rotation = 90, .source = zkmodel::kTray2}});
  EXPECT_NE(SetupText(job).find("/MediaPosition 1\r\n"), std::string::npos);
  EXPECT_EQ(PageSetup(job, 2).find("setpagedevice"), std::string::npos);
  EXPECT_NE(PageSetup(job, 3).find("[{\r\n<</PageSize [792 612] /ImagingBBox null\r\n>> setpagedevice"),
            std::string::npos)
      << PageSetup(job, 3);
  // The box covers every page of the job: the widest page gives 792 and the tallest gives 792,
  // though no single page is that large both ways.
  EXPECT_NE(job.find("%%BoundingBox: 0 0 792 792\r\n"), std::string::npos);
  ExpectGhostscriptReads(job, 3);
}

// The page's source is looked up in the configuration's map. Tray 1 leads to position 2 and the
// manual feed to position 3 with the manual line true. The automatic choice and a number outside
// the map must leave both lines out, so that the printer keeps choosing.
TEST(PSJob, MediaPositionsByTheSourceMap) {
  const struct {
    int16_t tray;
    const char* lines;  // expected in the setup, or null when none
    bool manual;
  } cases[] = {
      {zkmodel::kTray1, "/ManualFeed false\r\n/MediaPosition 2\r\n", false},
      {zkmodel::kManualFeed, "/ManualFeed true\r\n/MediaPosition 3\r\n", true},
      {zkmodel::kAutoSelect, nullptr, false},
      {99, nullptr, false},  // not in the map
  };
  for (const auto& c : cases) {
    Job j;
    const std::string job = j.Run(DocumentState(), {Page{.source = c.tray}});
    const std::string setup = SetupText(job);
    ExpectGhostscriptReads(job, 1);
    if (c.lines) {
      EXPECT_NE(setup.find(c.lines), std::string::npos) << c.tray << setup;
    } else {
      // Both lines are missing together: the manual-feed line is not written as false when there
      // is no position to go with it.
      EXPECT_EQ(setup.find("MediaPosition"), std::string::npos) << c.tray;
      EXPECT_EQ(setup.find("ManualFeed"), std::string::npos) << c.tray;
    }
  }
}

// The test needs sources whose mapped positions are 254 and 255, so it puts a source map of its
// own into the configuration: 7 leads to 254 and 8 to 255.
TEST(PSJob, MediaPositions254And255WriteNoLineOfTheirOwn) {
  Job j;
  auto* map = new MAssociationList(GPostScript::kSourceMapKey);
  map->AddAssociation(new MPersistentAssociation(new GValueAttribute(7, 0), new GValueAttribute(254, 0), 0));
  map->AddAssociation(new MPersistentAssociation(new GValueAttribute(8, 0), new GValueAttribute(255, 0), 0));
  GConfiguration* configuration = zkmodel::BuildPostScriptBackEndConfiguration();
  // The old map has to leave before the new one is added under the same key, or the configuration
  // would hold two. What RemoveByKey gives back is deleted here if nobody else holds it.
  MPersistentObject::DeleteIfUnheld(configuration->RemoveByKey(GPostScript::kSourceMapKey));
  configuration->Add(map);
  // Replaces the configuration that Job's constructor set, and must come before the document
  // starts.
  j.ps->SetConfiguration(configuration);
  const std::string job = j.Run(DocumentState(), {Page{.source = 7}, Page{.source = 8}});
  EXPECT_EQ(job.find("/MediaPosition"), std::string::npos);
  // The manual-feed line still goes out: it is a setting of its own.
  EXPECT_NE(SetupText(job).find("/ManualFeed false\r\n"), std::string::npos);
  ExpectGhostscriptReads(job, 2);
}

// Both pages ask for no swap, but the request counts for the custom size alone. There the size
// stays 612 x 792 and the coordinates are turned by "90 AD". Letter is swapped to 792 x 612 all
// the same, and its coordinates are moved and not turned.
TEST(PSJob, NoLandscapeSwapKeepsThePortraitSizeAndTurnsTheCoordinates) {
  const struct {
    int16_t mediaId;
    bool swapKept;  // the flag is taken: a custom size, not in the form map
  } cases[] = {{17000, true}, {zkmodel::kLetter, false}};
  for (const auto& c : cases) {
    Job j;
    const std::string job = j.Run(
        DocumentState(), {Page{.rotation = 90, .noSwap = 1, .mediaId = c.mediaId, .transform = true}});
    // Either of the two texts must be in the setup; the flag of the case picks which one is
    // searched for.
    EXPECT_EQ(SetupText(job).find(c.swapKept ? "/PageSize [612 792]" : "/PageSize [792 612]") !=
                  std::string::npos,
              true)
        << c.mediaId;
    // The number before AE is the page's height in points, which brings the origin to the top
    // edge: 612 for the swapped Letter page, where an upright one has 792.
    const std::string coordinates = c.swapKept ? "AF\r\n90 AD\r\n" : "AF\r\n0 612 AE\r\n";
    EXPECT_NE(job.find(coordinates), std::string::npos) << c.mediaId;
    ExpectGhostscriptReads(job, 1);
  }
}

// Key 582 set to 0 brings the installation, while 1 or no value leaves it out. Keys 583 and 584
// are in tenths: 850 and 150 are written 85.0 and 15.0. Without them 106.0 and 45.0 are used. In
// the line, currentscreen pushes the frequency, angle and spot function now in force; the two
// "exch pop" drop the first two, so setscreen gets the new numbers with the old function.
TEST(PSJob, ScreenLineOnlyWithInstallation) {
  const struct {
    std::vector<std::pair<uint32_t, int16_t>> values;
    const char* screen;  // null: no installation
  } cases[] = {
      {{}, nullptr},
      {{{582, 1}}, nullptr},
      {{{582, 0}, {583, 850}, {584, 150}}, "85.0 15.0 currentscreen exch pop exch pop setscreen\r\n"},
      {{{582, 0}}, "106.0 45.0 currentscreen"},
  };
  for (const auto& c : cases) {
    Job j;
    auto* document = DocumentState();
    // The values of a case sit in a vector, which the initializer list of DocumentState cannot
    // take, so they are added one at a time.
    for (const auto& [key, value] : c.values) document->Add(new GValueAttribute(value, key));
    const std::string job = j.Run(document, {Page{}});
    const std::string setup = SetupText(job);
    ExpectGhostscriptReads(job, 1);
    if (c.screen) {
      EXPECT_NE(setup.find(c.screen), std::string::npos) << setup;
      EXPECT_NE(setup.find("/Install\r\n"), std::string::npos);
    } else {
      // Neither the screen nor an empty installation procedure may appear.
      EXPECT_EQ(setup.find("setscreen"), std::string::npos);
      EXPECT_EQ(setup.find("/Install"), std::string::npos);
    }
  }
}

// The transfer function replaces each grey g by 1 - g, so 0.25 prints as 0.75. The erasepage after
// it is what turns the bare page dark: it paints the page's white again, now through the inverting
// function. Both have to be on every page, hence the two pages.
TEST(PSJob, NegativeOutput) {
  Job j;
  const std::string job = j.Run(DocumentState({{296, 0}, {576, 1}}), {Page{}, Page{}});
  EXPECT_NE(SetupText(job).find("<< /CMYKInkSet 0 >> setpagedevice\r\n\r\n"
                            "<< /SpotColorMatching false >> setpagedevice\r\n\r\n"
                            "<</ProcessColorModel /DeviceGray>> setpagedevice\r\n"),
            std::string::npos)
      << SetupText(job);
  for (int page = 1; page <= 2; ++page) {
    EXPECT_NE(PageSetup(job, page).find("{1 exch sub} settransfer erasepage\r\n"), std::string::npos);
  }
  // The colour state must agree with the DeviceGray line expected in the setup.
  EXPECT_EQ(j.ps->GetColor(), 0);
  ExpectGhostscriptReads(job, 2);
}

// The steps are sent singly instead of through Run, because this document end needs a state with a
// setting in it, key 578.
TEST(PSJob, ColourSetupStringsErrorHandlerAndControlD) {
  Job j;
  ASSERT_EQ(j.Start(DocumentState({{296, 0}, {605, 1}, {608, 0}, {581, 1}, {577, 1}, {575, 1}})), 0);
  ASSERT_EQ(j.StartPage(Page{.transform = true}), 0);
  ASSERT_EQ(j.EndPage(), 0);
  ASSERT_EQ(j.End(DocumentState({{578, 1}})), 0);
  const std::string& job = j.channel.bytes;
  // Byte 4 is Control-D, which PostScript printers on a byte stream take for the end of a job. It
  // is expected before the header and again as the last byte, after everything else.
  EXPECT_EQ(job[0], '\x04');
  EXPECT_EQ(job.back(), '\x04');
  EXPECT_NE(SetupText(job).find("<< /PostRenderingEnhance true >> setpagedevice\r\n% setup 2\r\n"
                            "<</ProcessColorModel /DeviceCMYK>> setpagedevice\r\n"),
            std::string::npos)
      << SetupText(job);
  EXPECT_NE(job.find("%%BeginResource: file ZK_PS_ErrorHandler"), std::string::npos);
  // The matrix sends x to 612 - x and leaves y alone, so a point 100 from the left edge lands at
  // 512 on a page 612 points wide.
  EXPECT_NE(job.find("[-1 0 0 1 612 0] concat\r\n"), std::string::npos);  // mirror
  // Colour is on, in step with the DeviceCMYK line above.
  EXPECT_EQ(j.ps->GetColor(), 1);
  ExpectGhostscriptReads(job, 1);
}

// With key 574 at 0 the job opens with the byte 1 and an M before the PostScript header. Raw mode
// overrules that key, since the application's bytes must then go out as they are.
TEST(PSJob, BinaryProtocolUnlessRawAndResolutionFallback) {
  Job j;
  const std::string job = j.Run(DocumentState({{574, 0}}, 0), {Page{}});
  EXPECT_EQ(job.rfind("\x01M%!PS", 0), 0u);
  // The document gave a resolution of 0, which cannot be used, so 600 takes its place.
  EXPECT_NE(SetupText(job).find("/HWResolution [600 600]"), std::string::npos);
  EXPECT_TRUE(j.ps->Writer().IsBinaryProtocol());
  ExpectGhostscriptReads(job, 1);
  Job raw;
  raw.Run(DocumentState({{574, 0}, {600, 1}}), {Page{}});
  EXPECT_FALSE(raw.ps->Writer().IsBinaryProtocol());
}

TEST(PSJob, PageStringsFromTheColourTable) {
  Job j;
  auto* document = DocumentState();
  document->Add(new GHuewiseAttribute(295));  // 15 40, 21 50, 31 62
  const std::string job = j.Run(document, {Page{}});
  // Each pair of the table gives two strings, in the order of the pairs, right after the page's
  // gsave and without a gap.
  EXPECT_NE(PageSetup(job, 1).find("gsave\r\n% colour table 15\r\n% colour table 40\r\n"
                                   "% colour table 21\r\n% colour table 50\r\n"
                                   "% colour table 31\r\n% colour table 62\r\n"),
            std::string::npos)
      << PageSetup(job, 1);
  ExpectGhostscriptReads(job, 1);
}

// Parentheses delimit a PostScript string, so those of the name need a backslash. The second page
// has the same name and must not write it again.
TEST(PSJob, MediaTypeFromTheDeviceNameEscaped) {
  Job j;
  const std::string job =
      j.Run(DocumentState(), {Page{.deviceName = "Photo (glossy)"}, Page{.deviceName = "Photo (glossy)"}});
  EXPECT_NE(SetupText(job).find("/MediaType (Photo \\(glossy\\))\r\n"), std::string::npos) << SetupText(job);
  EXPECT_EQ(PageSetup(job, 2).find("MediaType"), std::string::npos);
  ExpectGhostscriptReads(job, 2);
}

// Each document is a job of its own: the second carries its resources too.
TEST(PSJob, EveryDocumentOfTheBackEndIsAWholeJob) {
  // One back end serves both documents, so anything the first leaves behind, such as a mark that a
  // resource was already sent or a running page number, would show in the second.
  Job j;
  std::string previous;
  for (int document = 0; document < 2; ++document) {
    // Run returns all the channel holds, so the first document's bytes must go before the second
    // is run.
    j.channel.bytes.clear();
    const std::string job = j.Run(DocumentState(), {Page{}});
    EXPECT_NE(job.find("%%BeginResource: procset ZK_Standard_Proc"), std::string::npos) << document;
    EXPECT_NE(job.find("%%Page: 1 1\r\n"), std::string::npos) << document;
    ExpectGhostscriptReads(job, 1);
    if (document == 1) {
      // Byte for byte the same as the first document, which also catches leftovers that the two
      // searches above would not.
      EXPECT_EQ(job, previous);
    }
    previous = job;
  }
}

// -------------------------------------------------------- raw mode, data

TEST(PSJob, RawModeWritesNoStructureAndPassesDataStraight) {
  Job j;
  ASSERT_EQ(j.Start(DocumentState({{600, 1}})), 0);
  ASSERT_EQ(j.StartPage(), 0);
  ASSERT_EQ(j.Pass("%!PS\n/Helvetica findfont 12 scalefont setfont 72 72 moveto (raw) show showpage\n"), 0);
  // Data in another language, here 788, is accepted with code 0 but not written: the exact
  // comparison below leaves no room for its x.
  EXPECT_EQ(j.Send(new GPassThroughCommand(reinterpret_cast<const uint8_t*>("x"), 1, 788, 0)), 0);
  ASSERT_EQ(j.EndPage(), 0);
  ASSERT_EQ(j.End(), 0);
  // Compared whole, since any header, setup, page comment or trailer would be an error in raw
  // mode.
  EXPECT_EQ(j.channel.bytes,
            "%!PS\n/Helvetica findfont 12 scalefont setfont 72 72 moveto (raw) show showpage\n");
  // No page space was ever opened, so there is nothing to undo around the application's data.
  EXPECT_EQ(j.ps->GetCoordinateSpace(), GPostScript::kNoSpace);
  ExpectGhostscriptReads(j.channel.bytes, 1);
}

// A structured page stands in page space, with dots counted down from the printable origin. An
// application expects the printer's own space, so the pass-through has to leave page space first.
// The searches below each start where the one before matched, which checks the order of the steps
// too.
TEST(PSJob, PassThroughInAStructuredJobGoesInDeviceSpace) {
  Job j;
  ASSERT_EQ(j.Start(), 0);
  ASSERT_EQ(j.StartPage(), 0);
  EXPECT_EQ(j.ps->GetCoordinateSpace(), GPostScript::kPageSpace);
  ASSERT_EQ(j.Pass("newpath 72 72 moveto 144 144 lineto 6 setlinewidth stroke\n"), 0);
  EXPECT_EQ(j.ps->GetCoordinateSpace(), GPostScript::kDeviceSpace);
  ASSERT_EQ(j.EndPage(), 0);
  ASSERT_EQ(j.End(), 0);
  const std::string& job = j.channel.bytes;
  // The page is clipped to its printable area in the set-up's space and
  // placed at its printable origin, and the placement undone before the
  // application's PostScript.
  const size_t pass = job.find("newpath 72 72 moveto");
  ASSERT_NE(pass, std::string::npos);
  const size_t placed = job.find("%%EndPageSetup\r\nAF\r\n0 792 AE\r\n");
  ASSERT_NE(placed, std::string::npos);
  const size_t origin = job.find(" AC\r\n/PMTX matrix currentmatrix def /PRECT [150 120 ", placed);
  ASSERT_NE(origin, std::string::npos);
  EXPECT_NE(job.find("] def PR\r\n150 120 AE\r\n", origin), std::string::npos);
  // The undoing step is in dots: 150 back to the left edge, and 6600 - 120 = 6480 down from the
  // printable origin to the bottom edge, where the printer's default space begins.
  const size_t undone = job.find("-150 6480 AE\r\n", placed);
  EXPECT_LT(origin, undone);
  // If the step were missing, its position would be npos, larger than pass, and this line would
  // fail.
  EXPECT_LT(undone, pass);
  // It draws in the printer's default space: points from the bottom left.
  const zktest::GsResult r = zktest::RunGhostscript(job, 72);
  ASSERT_EQ(r.exitCode, 0) << r.messages;
  ASSERT_EQ(r.pages.size(), 1u) << r.messages;
  // The line runs from (72, 72) to (144, 144), so (108, 108) lies on it. Picture rows count from
  // the top, hence 792 - 108, and at 72 dpi one pixel is one point.
  EXPECT_LT(zktest::Green(r.pages[0].At(108, 792 - 108)), 128);
  // (108, 140) is 32 points above the line, far outside its width of 6. If the data had been drawn
  // in page space, the two probes would not both hold.
  EXPECT_GT(zktest::Green(r.pages[0].At(108, 792 - 140)), 192);
}

// Raw mode sends no prolog, so the operators of page space are unknown to the printer until
// somebody asks for that space. The first switch must bring their definitions along.
TEST(PSJob, RawModeOpensProcSetZeroForPageSpace) {
  Job j;
  ASSERT_EQ(j.Start(DocumentState({{600, 1}})), 0);
  ASSERT_EQ(j.Pass("% before the page\n"), 0);  // device space from none
  ASSERT_EQ(j.StartPage(), 0);
  EXPECT_EQ(j.ps->GetCoordinateSpace(), GPostScript::kDeviceSpace);
  j.channel.bytes.clear();
  j.ps->SelectCoordinateSpace(GPostScript::kPageSpace);
  // The writer collects text in a buffer; without the flush the channel would not have it yet.
  j.ps->Writer().Flush();
  const std::string toPage = j.channel.bytes;
  // The definitions come first, since the scale and origin lines after them use operators they
  // define. The scale is 72 / 600 = .12, negative in y so that y runs downwards, and the origin
  // then lies 6480 dots above the bottom edge.
  EXPECT_EQ(toPage.rfind("%%BeginResource: procset ZK_Standard_Proc 1.0 0\r\n", 0), 0u);
  // Then the scale and the origin of the page space.
  EXPECT_NE(toPage.find("ZK_Standard_Proc begin\r\n.1200 -.1200 AC\r\n150 -6480 AE\r\n"),
            std::string::npos)
      << toPage.substr(toPage.size() - 80);
  j.channel.bytes.clear();
  j.ps->SelectCoordinateSpace(GPostScript::kDeviceSpace);
  j.ps->Writer().Flush();
  // The exact reverse, last step first: move the origin back, scale by 600 / 72 = 8.3333, then
  // end, which takes the dictionary opened by begin off the stack.
  EXPECT_EQ(j.channel.bytes, "-150 6480 AE\r\n8.3333 -8.3333 AC\r\nend\r\n");
  // The same space again writes nothing.
  j.ps->SelectCoordinateSpace(GPostScript::kDeviceSpace);
  j.ps->Writer().Flush();
  EXPECT_EQ(j.channel.bytes, "-150 6480 AE\r\n8.3333 -8.3333 AC\r\nend\r\n");
}

// Driver services whose application flags the test sets.
struct FlagServices : zktest::StandInDefaults {
  FlagServices() : StandInDefaults(nullptr, nullptr) {}
  using GDriverServices::SetAppFlags;
};

TEST(PSJob, ApplicationFlagsSwitchSpacesWithGsave) {
  // The forced download is set in both runs, so that the gsave flag is the one thing that differs.
  for (const uint32_t flags : {0u, GPostScript::kRestoreByGsave}) {
    // Declared before the job and so destroyed after it, as the document start carries a pointer
    // to it.
    FlagServices services;
    services.SetAppFlags(flags | GPostScript::kForcedDownload);
    Job j;
    auto* start = new GDocumentStart(u"Report", u"out", &services, DocumentState(), 0);
    start->SetChannel(&j.channel);
    ASSERT_EQ(j.Send(start), 0);
    EXPECT_EQ(j.ps->IsRestoreByGsave(), flags != 0);
    ASSERT_EQ(j.StartPage(), 0);
    // Empties the buffer of the page's own set-up, so that the comparison below sees the switch of
    // spaces alone.
    j.ps->Writer().Flush();
    j.channel.bytes.clear();
    ASSERT_EQ(j.Pass("% application\n"), 0);
    // The pass-through leaves the back end in device space; asking for page space brings out the
    // way back.
    j.ps->SelectCoordinateSpace(GPostScript::kPageSpace);
    j.ps->Writer().Flush();
    // The page placed at its printable origin is undone for the
    // application and set again after it; with the flag a grestore does
    // the setting again.
    const std::string undo = "-150 6480 AE\r\n8.3333 -8.3333 AC\r\n";
    // With the flag the state is saved before the undoing, and one grestore brings the page's
    // scale and origin back. Without it both are written out again as numbers. The Y after gsave
    // is the operator a clip to the page writes.
    EXPECT_EQ(j.channel.bytes, flags != 0 ? "gsave\rY\r\n" + undo + "% application\ngrestore\r"
                                          : undo + "% application\n.1200 -.1200 AC\r\n150 -6480 AE\r\n");
    ASSERT_EQ(j.EndPage(), 0);
    ASSERT_EQ(j.End(), 0);
  }
}

// A job settings context whose PostScript option the test sets.
class OptionJob : public GJobSettingsContext {
 public:
  // The context answers as the driver services itself, so what the back end asks of the render
  // device ends up in this class.
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return 0x40; }
  uint16_t CheckBeforeSend() override { return 0; }
  void TakeFinishedPath(GPathGraphic*) override {}
  bool IsClosedFigure(int32_t) override { return false; }
  // The one answer the test varies; the others are fixed fillers that the interface demands.
  int32_t GetPostScriptOption() const override { return option; }
  int32_t option = 0;
};

// The job's PostScript option turns the tumble of portrait long-edge
// duplex; short-edge portrait stays as it is.
TEST(PSJob, PostScriptOptionInvertsTheTumble) {
  // Value 1 reacts to the option, its tumble going from true to false. Value 2 writes false both
  // times, which shows that the option does not flip whatever it finds.
  struct Case {
    int16_t duplex;
    int32_t option;
    const char* text;
  } cases[] = {
      {1, 0, "/Duplex true /Tumble true\r\n"},
      {1, 1, "/Duplex true /Tumble false\r\n"},
      {2, 0, "/Duplex true /Tumble false\r\n"},
      {2, 1, "/Duplex true /Tumble false\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "duplex " << c.duplex << " option " << c.option);
    // Has to outlive the job, to which it is passed by address.
    OptionJob context;
    context.option = c.option;
    Job j;
    auto* start = new GDocumentStart(u"Report", u"out", &context, DocumentState({{253, c.duplex}}), 0);
    start->SetChannel(&j.channel);
    ASSERT_EQ(j.Send(start), 0);
    ASSERT_EQ(j.StartPage(), 0);
    ASSERT_EQ(j.EndPage(), 0);
    ASSERT_EQ(j.End(), 0);
    EXPECT_NE(j.channel.bytes.find(c.text), std::string::npos) << SetupText(j.channel.bytes);
  }
}

TEST(PSJob, DownloadHeaderWritesProcSetZero) {
  Job j;
  ASSERT_EQ(j.Start(), 0);
  ASSERT_EQ(j.StartPage(), 0);
  // Sends the prolog and page set-up on their way first, so that what is in the channel afterwards
  // stems from the header command.
  j.ps->Writer().Flush();
  j.channel.bytes.clear();
  EXPECT_EQ(j.Send(new GDownloadHeaderCommand(1, 0)), 0);
  j.ps->Writer().Flush();
  EXPECT_EQ(j.channel.bytes, "");  // included with the prolog
  // This number asks for the procedure set again, though the prolog has it, and so writes it a
  // second time.
  EXPECT_EQ(j.Send(new GDownloadHeaderCommand(GPostScript::kHeaderProcSetAgain, 0)), 0);
  j.ps->Writer().Flush();
  EXPECT_EQ(j.channel.bytes.rfind("%%BeginResource: procset ZK_Standard_Proc 1.0 0\r\n", 0), 0u);
}

// ---------------------------------------------------- channel and failures

TEST(PSChannel, PageCallsAndAFailingStart) {
  Job j;
  // The channel starts once a page, but a page is ended at the start of the next, so three pages
  // give three starts and two ends. The last end is left to the channel's owner.
  j.Run(DocumentState(), {Page{}, Page{}, Page{}});
  EXPECT_EQ(j.channel.starts, 3);
  EXPECT_EQ(j.channel.endPages, 2);  // pages 1 and 2 at the next one's start
  Job failing;
  failing.channel.startCode = 12;
  // The document start succeeds although the channel refuses to start, because the channel is not
  // started until the first page.
  ASSERT_EQ(failing.Start(), 0);
  // The channel's code comes back unchanged as the result of the page start.
  EXPECT_EQ(failing.StartPage(), 12);
  failing.ps->Writer().Flush();
  EXPECT_EQ(failing.channel.bytes, "");  // nothing of the page
}

// The channel refuses at three different moments. In each the failure is reported where it occurs,
// further output is switched off, and the document end returns the same code again, so a caller
// that looks at the end alone still learns of it.
TEST(PSChannel, ARefusingChannelEndsTheJobAsFailedWhereverItHappens) {
  enum Where { kPageEnd, kPassThrough, kLastFlush };
  for (const Where where : {kPageEnd, kPassThrough, kLastFlush}) {
    Job j;
    ASSERT_EQ(j.Start(), 0);
    ASSERT_EQ(j.StartPage(), 0);
    if (where == kPageEnd) {
      // With 1 every write from here on is refused, however many there were before.
      j.channel.failFrom = 1;
      EXPECT_EQ(j.EndPage(), 9) << where;
    } else if (where == kPassThrough) {
      j.channel.failFrom = 1;
      // More than the buffer holds: delivered within the handler.
      EXPECT_EQ(j.Pass(std::string(20000, ' ')), 9) << where;
      // The failure was reported by the pass-through already and output is off, so the page end
      // has nothing to deliver and returns 0.
      EXPECT_EQ(j.EndPage(), 0);
    } else {
      ASSERT_EQ(j.EndPage(), 0);
      // The page end went through, so the write to refuse is the next one: after 5 writes, the
      // sixth, which the document end makes.
      j.channel.failFrom = j.channel.writes + 1;
    }
    EXPECT_EQ(j.End(), 9) << where;
    // Output stays off after the failed end; it is the next document start that turns it on again.
    EXPECT_FALSE(j.ps->IsOutputEnabled());
    // The next document writes again.
    j.channel.failFrom = 0;
    j.channel.bytes.clear();
    ASSERT_EQ(j.Start(), 0);
    EXPECT_TRUE(j.ps->IsOutputEnabled());
    ASSERT_EQ(j.StartPage(), 0);
    ASSERT_EQ(j.EndPage(), 0);
    ASSERT_EQ(j.End(), 0);
    EXPECT_EQ(j.channel.bytes.rfind("%!PS-Adobe-3.0", 0), 0u);
  }
}

TEST(PSChannel, AnOwnedChannelIsEndedOrAbortedByTheJobsOutcome) {
  for (const bool failing : {false, true}) {
    zktest::MemoryProvider provider;
    // 1 refuses the first write, so that nothing at all gets through in the failing run.
    provider.log->failFrom = failing ? 1 : 0;
    provider.log->failCode = 9;
    GPostScript* ps = new GPostScript(zkmodel::kPostScriptBackEndName, nullptr, nullptr,
                                      GPrinter::kBackEndKey);
    GCountedPtr hold(ps);
    ps->SetConfiguration(zkmodel::BuildPostScriptBackEndConfiguration());
    // Does what Job::Send does. Job itself is of no use here, since it hands over a channel of its
    // own, and this test is about one that the back end opens.
    const auto send = [ps](GCommand* command) {
      GCommandRef result(ps->ProcessCommand(command));
      return result && result->ClassId() == GErrorCommand::kClassId
                 ? static_cast<GErrorCommand*>(result.Get())->GetErrorCode()
                 : uint16_t{0};
    };
    ASSERT_EQ(send(new GDocumentStart(u"doc", u"out", nullptr, DocumentState(), 0)), 0);
    // No channel came with the document start, so the back end has opened one and is answerable
    // for closing it.
    ASSERT_TRUE(ps->OwnsOutputChannel());
    // The prolog fills more than one buffer: a refusing channel fails the
    // page start already.
    EXPECT_EQ(send(new GPageStart(PageState({}), 0)), failing ? 9 : 0);
    // The result is not looked at: the failure was reported by the page start, and the outcome of
    // the job is judged by its end.
    send(new GPageEnd(new GState(256), 0));
    const uint16_t code = send(new GDocumentEnd(u"doc", u"out", new GState(246), 0));
    EXPECT_EQ(code != 0, failing);
    // (The channel's own abort ends it too.)
    EXPECT_EQ(provider.log->ended, 1);
    EXPECT_EQ(provider.log->aborted, failing ? 1 : 0);
    // The failing run must have no header in the log, since its first write was refused, and the
    // other one must have it.
    EXPECT_EQ(provider.log->bytes.rfind("%!PS-Adobe-3.0", 0) == 0, !failing);
  }
}

// An abort leaves the document at once. The trailer is what marks a complete job, so it may not
// appear after one.
TEST(PSChannel, AbortWritesNoTrailer) {
  Job j;
  ASSERT_EQ(j.Start(), 0);
  ASSERT_EQ(j.StartPage(), 0);
  EXPECT_EQ(j.Send(new GJobAbort(0)), 0);
  EXPECT_FALSE(j.ps->IsInDocument());
  EXPECT_EQ(j.channel.bytes.find("%%Trailer"), std::string::npos);
}

// ------------------------------------------------------------ stored form

TEST(PSStoredForm, TwentyBytesAfterTheBaseAndRoundTrip) {
  // The classes table counts on this row.
  EXPECT_EQ(zktest::RowsKeptIn("postscript"), std::set<std::string>{"GPostScript"});
  GPostScript ps;
  ps.SetStoredValue(7);
  // Saving and loading must give an equal object, with the stored value other than its default so
  // that a lost field is noticed.
  zktest::ExpectRoundTrip(ps);
  const std::string bytes = zktest::Save(ps, zktest::StoredForm::kFile);
  // Version 1, stored value 7, no pending error, output on, 600 x 600, grey.
  const std::string tail("\x01\0\0\0\x07\0\0\0\x01\0\0\0\x58\x02\x58\x02\0\0\0\0", 20);
  // The part before these 20 bytes belongs to the base class. Numbers are stored low byte first:
  // 58 02 is 0x0258, or 600. The tail's length is given explicitly because it contains zero bytes,
  // at which a plain literal would stop.
  EXPECT_EQ(bytes.substr(bytes.size() - 20), tail);
  GPostScript other;
  // The stored value takes part in the comparison: a new object differs until it has the same 7.
  EXPECT_FALSE(other.IsEqualTo(&ps));
  other.SetStoredValue(7);
  EXPECT_TRUE(other.IsEqualTo(&ps));
}

TEST(PSStoredForm, InstalledInThePrinterNodeAsACopy) {
  GPrinter printer(GPrinter::kBackEndKey);
  GPostScript model(zkmodel::kPostScriptBackEndName, nullptr, nullptr, GPrinter::kBackEndKey);
  model.SetStoredValue(3);
  ASSERT_EQ(model.ApplyTo(&printer), 0);
  ASSERT_NE(printer.GetBackEnd(), nullptr);
  ASSERT_EQ(printer.GetBackEnd()->ClassId(), GPostScript::kClassId);
  // The printer must hold an object of its own, as the model lives on this test's stack and dies
  // with it.
  EXPECT_NE(printer.GetBackEnd(), &model);
  // The copy constructor has to carry over everything the comparison looks at, the stored value
  // included.
  const GPostScript copy(model);
  EXPECT_TRUE(copy.IsEqualTo(&model));
}

}  // namespace pscript_test
}  // namespace
