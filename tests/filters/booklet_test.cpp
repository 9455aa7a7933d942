// The booklet and back-cover filters: booklet order, padding and the
// imposition through the embedded n-up filter; the first sheets' media;
// abort, manual duplex and documents the booklet stays out of; an upstream
// replay taken apart; the back cover's extra pages; their stored forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "filters/backcovr.h"
#include "filters/booklet.h"
#include "filters/cmddisk.h"
#include "filters/layout.h"
#include "filters/nupfiltr.h"
#include "filters/pcdisk.h"
#include "filters/reverse.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/raster.h"
#include "jobstream/xform.h"
#include "spooltest.h"
#include "support/bytes.h"
#include "support/roundtrip.h"

namespace {
namespace booklet_test {

constexpr uint32_t kPageKey = 5000;  // the page's index, in its state
constexpr RWClassID kPageStart = GPageStart::kClassId;
constexpr RWClassID kPageEnd = GPageEnd::kClassId;

class TestJob : public GJobSettingsContext {
 public:
  explicit TestJob(uint32_t h = 0x40) : handle(h) {}
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return handle; }
  uint16_t CheckBeforeSend() override { return 0; }
  void TakeFinishedPath(GPathGraphic*) override {}
  bool IsClosedFigure(int32_t) override { return false; }
  int32_t GetPostScriptOption() const override { return postScriptOption; }
  uint32_t handle;
  int32_t postScriptOption = 0;
};

GMedia Paper(int16_t id, int16_t width, int16_t height, const char* device = "Plain", uint32_t key = 259) {
  return GMedia("paper", {width, height}, {static_cast<int16_t>(width - 300), static_cast<int16_t>(height - 420)},
                {150, 120}, 0, id, 600, 600, key, 0, "", device);
}
GMedia Letter(const char* device = "Plain") { return Paper(1, 5100, 6600, device); }

GState* BookletDocument(int16_t mode, int16_t order, std::initializer_list<GAttribute*> more = {}) {
  auto* state = new GState(246);
  state->Add(new GMedia(Letter()));
  state->Add(new GMedia(Paper(23, 4960, 7016, "", 281)));
  state->Add(new GValueAttribute(0, 265));
  state->Add(new GValueAttribute(mode, 279));
  state->Add(new GValueAttribute(order, 288));
  for (GAttribute* a : more) state->Add(a);
  return state;
}

GState* PageState(int16_t index, int16_t tray = 1, const char* device = "Plain") {
  auto* state = new GState(256);
  state->Add(new GMedia(Letter(device)));
  state->Add(new GValueAttribute(0, 265));
  state->Add(new GValueAttribute(tray, 258));
  state->Add(new GValueAttribute(index, kPageKey));
  return state;
}

GPageStart* Page(int16_t index, int16_t tray = 1, const char* device = "Plain") {
  return new GPageStart(PageState(index, tray, device), 0);
}

GCommandRef Send(GPeripheral& filter, GCommand* command) {
  GCommandRef in(command);
  return GCommandRef(filter.ProcessCommand(command));
}

// The children of a list or spooled page as a later stage's walk meets
// them (the booklet's list imposes each page as the walk reaches it).
std::vector<GCommandRef> Children(GCommand* command) {
  std::vector<GCommandRef> out;
  std::unique_ptr<GCompositeIterator> it(command->CreateIterator());
  const bool spooled = command->ClassId() == GCommandCompositeOnDisk::kClassId;
  while (it->Advance()) {
    const GObjectRef child = spooled ? it->CurrentCounted() : GObjectRef(it->Current());
    out.emplace_back(AsCommand(child.Get()));
  }
  return out;
}

// Every command of a command, composites and spooled pages walked.
void Flatten(GCommand* command, std::vector<GCommandRef>& out) {
  if (!command) return;
  if (command->ClassId() == GCommandCompositeOnDisk::kClassId || command->ClassId() == GCommandComposite::kClassId) {
    for (const GCommandRef& child : Children(command)) Flatten(child.Get(), out);
    return;
  }
  out.emplace_back(command);
}

// One page of the imposed job: its index (-1 for a blank), its tray, the
// medium name its sheet start gives (empty on the second page of a side),
// and whether it starts a sheet side.
struct Imposed {
  int16_t index;
  int16_t tray;
  std::string medium;
  bool startsSide;
};

// The job a booklet sends on: the pages in their order, and the commands.
struct Booklet {
  std::vector<Imposed> pages;
  std::vector<GCommandRef> commands;
  GCommandRef output;
  size_t Count(RWClassID id) const {
    size_t n = 0;
    for (const GCommandRef& c : commands) n += c->ClassId() == id ? 1 : 0;
    return n;
  }
};

Booklet Read(const GCommandRef& output) {
  Booklet b;
  b.output = output;
  auto* composite = dynamic_cast<GCommandComposite*>(output.Get());
  if (!composite) {
    Flatten(output.Get(), b.commands);
    return b;
  }
  const std::vector<GCommandRef> children = Children(composite);
  for (const GCommandRef& child : children) Flatten(child.Get(), b.commands);
  for (const GCommandRef& child : children) {
    GCommand* page = child.Get();
    if (page->ClassId() != GCommandComposite::kClassId && page->ClassId() != GCommandCompositeOnDisk::kClassId) continue;
    std::vector<GCommandRef> inside;
    Flatten(page, inside);
    // The page's start, or the null command carrying its state.
    const GState* state = inside.empty() ? nullptr : inside.front()->GetState();
    const GMedia* medium = GLayoutFilter::MediumOf(state, 259);
    b.pages.push_back({page->ClassId() == GCommandCompositeOnDisk::kClassId
                           ? GLayoutFilter::ValueOf(state, kPageKey, -2)
                           : int16_t{-1},
                       GLayoutFilter::ValueOf(state, 258, -1), medium ? medium->GetDeviceName()->Data() : "",
                       !inside.empty() && inside.front()->ClassId() == kPageStart});
  }
  return b;
}

// Sends a document of n pages (the hook may change each page start) and
// answers what comes out of its end.
Booklet Print(GPeripheral& filter, TestJob& job, GState* document, int16_t n,
              const std::function<GPageStart*(int16_t)>& page = [](int16_t i) { return Page(i); }) {
  EXPECT_EQ(Send(filter, new GDocumentStart(u"doc", u"out", &job, document, 0))->ClassId(), GNoCommand::kClassId);
  for (int16_t i = 0; i < n; ++i) {
    EXPECT_EQ(Send(filter, page(i))->ClassId(), GNoCommand::kClassId);
    EXPECT_EQ(Send(filter, new GNullCommand(0))->ClassId(), GNoCommand::kClassId);
    EXPECT_EQ(Send(filter, new GPageEnd(0))->ClassId(), GNoCommand::kClassId);
  }
  return Read(Send(filter, new GDocumentEnd(0)));
}

std::vector<int16_t> Indices(const Booklet& b) {
  std::vector<int16_t> out;
  for (const Imposed& p : b.pages) out.push_back(p.index);
  return out;
}

// ------------------------------------------------------------------ order

TEST(Booklet, PagesGoOutInBookletOrderTwoToASide) {
  struct Row {
    const char* what;
    int16_t pages, mode, order;
    std::vector<int16_t> sides;  // page indices, -1 for a blank page
  };
  const Row rows[] = {
      {"5 pages outside-in", 5, 1, 0, {-1, 0, 1, -1, -1, 2, 3, 4}},
      {"8 pages inside-out", 8, 1, 1, {5, 2, 3, 4, 7, 0, 1, 6}},
      {"8 pages mirrored", 8, 2, 0, {0, 7, 6, 1, 2, 5, 4, 3}},
      {"4 pages mirrored inside-out", 4, 2, 1, {0, 3, 2, 1}},
      {"no pages", 0, 1, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TestJob job;
    GBookletFilter filter;
    filter.Reset();
    const Booklet b = Print(filter, job, BookletDocument(r.mode, r.order), r.pages);
    EXPECT_EQ(Indices(b), r.sides);
    EXPECT_EQ(filter.GetAlteredFeatures(), 62u);
    // Imposed two up: one page start and one page end per side.
    EXPECT_EQ(b.Count(kPageStart), r.sides.size() / 2);
    EXPECT_EQ(b.Count(kPageEnd), r.sides.size() / 2);
    for (size_t i = 0; i < b.pages.size(); ++i) EXPECT_EQ(b.pages[i].startsSide, i % 2 == 0) << i;
    // Blank pages are copies of the first page's state.
    for (const Imposed& p : b.pages) {
      if (p.index == -1) {
        EXPECT_EQ(p.tray, 1);
      }
    }
    ASSERT_GE(b.commands.size(), 2u);
    const GCommandRef& start = b.commands.front();
    ASSERT_EQ(start->ClassId(), GDocumentStart::kClassId);
    EXPECT_EQ(b.commands.back()->ClassId(), GDocumentEnd::kClassId);
    // The n-up group is gone again; the sheet is the booklet paper, turned
    // by the n-up filter for two up, so the binding edge is the short one.
    EXPECT_EQ(start->GetState()->FindByKey(GNupFilter::kGroupKey), nullptr);
    EXPECT_EQ(GLayoutFilter::ValueOf(start->GetState(), 253, -1), 1);
    const GMedia* sheet = GLayoutFilter::MediumOf(start->GetState(), 259);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(*sheet->GetPageSize(), GShortPoint(4960, 7016));
    EXPECT_EQ(std::string(sheet->GetDeviceName()->Data()), "Plain");
    EXPECT_EQ(GPageLock::HoldCount(), 0);
  }
}

// Every page of a booklet draws the same logo and a picture of its own:
// each imposed page has both.
TEST(Booklet, EveryPageKeepsItsPictures) {
  const GBitmap logo = zktest::TestPicture(120, 90, 7);
  std::vector<GBitmap> own;
  for (uint32_t i = 0; i < 6; ++i) own.push_back(zktest::TestPicture(40, 40, 200 + i));
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0), 0));
  for (int16_t i = 0; i < 6; ++i) {
    for (GCommand* c : {static_cast<GCommand*>(Page(i)), zktest::DrawingOf(logo), zktest::DrawingOf(own[size_t(i)]),
                        static_cast<GCommand*>(new GNullCommand(0)), static_cast<GCommand*>(new GPageEnd(0))}) {
      EXPECT_EQ(Send(filter, c)->ClassId(), GNoCommand::kClassId);
    }
  }
  const Booklet b = Read(Send(filter, new GDocumentEnd(0)));
  EXPECT_EQ(Indices(b), (std::vector<int16_t>{-1, 0, 1, -1, 5, 2, 3, 4}));
  auto* composite = dynamic_cast<GCommandComposite*>(b.output.Get());
  ASSERT_NE(composite, nullptr);
  size_t imposed = 0;
  for (uint32_t i = 0; i < composite->GetChildCount(); ++i) {
    GCommand* page = composite->ChildAt(i);
    if (page->ClassId() != GCommandCompositeOnDisk::kClassId) continue;
    std::vector<GCommandRef> inside;
    Flatten(page, inside);
    const int16_t index = GLayoutFilter::ValueOf(inside.empty() ? nullptr : inside.front()->GetState(), kPageKey, -2);
    ASSERT_TRUE(index >= 0 && index < 6) << i;
    std::vector<GBitmap> pictures;
    for (const GCommandRef& c : inside) {
      if (c->IsKindOf(GRasterGraphic::kClassId)) pictures.push_back(static_cast<GRasterGraphic*>(c.Get())->GetBitmap());
    }
    ASSERT_EQ(pictures.size(), 2u) << index;
    EXPECT_TRUE(zktest::SamePicture(pictures[0], logo)) << index;
    EXPECT_TRUE(zktest::SamePicture(pictures[1], own[size_t(index)])) << index;
    ++imposed;
  }
  EXPECT_EQ(imposed, 6u);
}

// ------------------------------------------------------------------ a page at a time

// The bytes of the spooled page files, by name.
std::map<std::string, std::string> PageFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".pg") files[entry.path().string()] = zktest::ReadFile(entry.path().string());
  }
  return files;
}

// Spools a document of 8 pages, each drawing a few pictures, and answers
// the page files as the pages left them; the document end is not sent.
std::map<std::string, std::string> SpoolPictures(GBookletFilter& filter, TestJob& job, const GBitmap& picture,
                                                 std::initializer_list<GAttribute*> more = {}) {
  Send(filter, new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0, more), 0));
  for (int16_t i = 0; i < 8; ++i) {
    Send(filter, Page(i));
    for (int k = 0; k < 6; ++k) {
      // Drawn under a transform of its own, which the n-up places.
      GCommand* drawing = zktest::DrawingOf(picture);
      drawing->GetState()->Add(new GTransformAttribute(0, 0, 0, 1.0f, 1.0f, 103));
      Send(filter, drawing);
    }
    Send(filter, new GPageEnd(0));
  }
  return PageFiles(filter.SpoolDirectory());
}

// The last stage of a chain: it walks each page, counts the pictures it
// meets placed in a cell, and lets a page go once sent, as the printer does.
class LastStage : public GPeripheral {
 public:
  GCommand* ProcessCommand(GCommand* command) override {
    const GCommandRef held(command);
    if (command->IsKindOf(GRasterGraphic::kClassId)) {
      const GTransformAttribute* t = GLayoutFilter::TransformOf(command->GetState());
      placed += t && t->GetXScale() < 1.0f ? 1 : 0;
    }
    ends += command->ClassId() == GDocumentEnd::kClassId ? 1 : 0;
    GCommandRef result(GPeripheral::ProcessCommand(command));
    if (command->IsComposite()) command->SentOn();
    return result.Release();
  }
  uint32_t GetAlteredFeatures() override { return 0; }
  size_t placed = 0;
  size_t ends = 0;
};

// The later stages meet the booklet's pages one at a time, each imposed as
// the walk reaches it and sent before the next is imposed: with room beyond
// the budget for one page, no page's imposed commands go back to its file.
TEST(Booklet, EachPageIsImposedAsItIsSentAndNoneIsWrittenBack) {
  const GBitmap picture = zktest::TestPicture(16, 16, 3);
  size_t largest = 0;
  {
    TestJob job;
    GBookletFilter filter;
    filter.Reset();
    for (const auto& [name, bytes] : SpoolPictures(filter, job, picture)) largest = std::max(largest, bytes.size());
    Send(filter, new GJobAbort(0));
  }
  ASSERT_GT(largest, 0u);
  // Four pages fill the budget: the other four are past it.
  const zktest::DecodedBudget budget(4 * largest + 3);
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  const std::map<std::string, std::string> spooled = SpoolPictures(filter, job, picture);
  ASSERT_EQ(spooled.size(), 8u);
  const GCommandRef output = Send(filter, new GDocumentEnd(0));
  ASSERT_EQ(output->ClassId(), GCommandComposite::kClassId);
  // The whole list through the last stage, as the chain's last stages take
  // a replay.
  LastStage last;
  EXPECT_NE(Send(last, output.Get())->ClassId(), GErrorCommand::kClassId);
  EXPECT_EQ(last.placed, 8u * 6u) << "every picture met in its cell";
  EXPECT_EQ(GDecodedStoreBytes(), 0u) << "every page let its objects go as it was sent";
  for (const auto& [name, bytes] : PageFiles(filter.SpoolDirectory())) {
    ASSERT_EQ(spooled.count(name), 1u) << name;
    EXPECT_TRUE(spooled.at(name) == bytes) << name << " was written back";
  }
}

// A page the n-up cannot read fails the job where the walk meets it:
// nothing after it goes on, and a page-order filter taking the booklet's
// list apart lets its document go.
TEST(Booklet, APageTheNupCannotReadFailsTheJob) {
  const zktest::DecodedBudget budget(1);  // every walk reads the files
  const GBitmap picture = zktest::TestPicture(16, 16, 3);
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reverse order after the booklet" : "the booklet alone");
    TestJob job;
    GBookletFilter filter;
    filter.Reset();
    const std::map<std::string, std::string> spooled =
        reversed ? SpoolPictures(filter, job, picture, {new GValueAttribute(1, GReverseFilter::kReverseKey)})
                 : SpoolPictures(filter, job, picture);
    // Page 3 (the fourth started) is the seventh out and no sheet's medium
    // reads it.
    const std::string broken = filter.SpoolDirectory() + "/44.pg";
    ASSERT_EQ(spooled.count(broken), 1u);
    {
      std::ofstream out(broken, std::ios::binary | std::ios::trunc);
      out << std::string(spooled.at(broken).size(), '\0');
    }
    const GCommandRef output = Send(filter, new GDocumentEnd(0));
    GReverseFilter reverse;
    LastStage last;
    const GCommandRef answer = reversed ? Send(reverse, output.Get()) : Send(last, output.Get());
    ASSERT_EQ(answer->ClassId(), GErrorCommand::kClassId);
    EXPECT_NE(static_cast<GErrorCommand*>(answer.Get())->GetErrorCode(), 0);
    EXPECT_EQ(last.ends, 0u);
    EXPECT_FALSE(reverse.IsCollecting());
    EXPECT_TRUE(reverse.Pages().empty());
    EXPECT_EQ(GPageLock::HoldCount(), 0);
  }
}

TEST(Booklet, OrderTablesForTheSheets) {
  EXPECT_EQ(GBookletFilter::OrderOutsideIn(8, 1), (std::vector<uint32_t>{7, 0, 1, 6, 5, 2, 3, 4}));
  EXPECT_EQ(GBookletFilter::OrderInsideOut(8, 1), (std::vector<uint32_t>{5, 2, 3, 4, 7, 0, 1, 6}));
  EXPECT_EQ(GBookletFilter::OrderOutsideIn(4, 2), (std::vector<uint32_t>{0, 3, 2, 1}));
  EXPECT_TRUE(GBookletFilter::OrderInsideOut(0, 1).empty());
}

// The booklet medium turned to the document's orientation takes the job
// medium's place.
TEST(Booklet, TheSheetIsTheBookletPaperTurnedAsTheDocument) {
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  auto* document = BookletDocument(1, 0);
  MPersistentObject::DeleteIfUnheld(document->RemoveByKey(265));
  document->Add(new GValueAttribute(90, 265));
  Send(filter, new GDocumentStart(u"doc", u"out", &job, document, 0));
  const GCountedPtr page(PageState(0));
  // The page scale is the embedded n-up filter's for the rewritten document.
  const GPageScale scale = filter.GetPageScale(nullptr, static_cast<GState*>(page.Get()), 0, 0);
  EXPECT_GT(scale.x, 0.3f);
  EXPECT_LT(scale.x, 1.0f);
  EXPECT_EQ(filter.GetPageScale(nullptr, static_cast<GState*>(page.Get()), 0, 3).x, 0.0f);
  const Booklet b = Read(Send(filter, new GDocumentEnd(0)));
  const GMedia* sheet = GLayoutFilter::MediumOf(b.commands.front()->GetState(), 259);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->GetOrientation(), 90);
  EXPECT_EQ(*sheet->GetPageSize(), GShortPoint(7016, 4960));
}

// ------------------------------------------------------------------ sheet media

TEST(Booklet, TheFirstSheetsTakeTheSourceAndMediumOfTheFirstPages) {
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  // Page 0 from tray 2 on "Glossy", page 1 from tray 3 on "Matte", the
  // rest from tray 1 on "Plain".
  const Booklet b = Print(filter, job, BookletDocument(1, 0), 8, [](int16_t i) {
    return i == 0 ? Page(i, 2, "Glossy") : i == 1 ? Page(i, 3, "Matte") : Page(i);
  });
  ASSERT_EQ(Indices(b), (std::vector<int16_t>{7, 0, 1, 6, 5, 2, 3, 4}));
  // Both sides of the outermost sheet as page 0, the front of the next as
  // page 1 was.
  const std::vector<int16_t> trays{2, 2, 2, 2, 3, 3, 1, 1};
  const std::vector<std::string> media{"Glossy", "", "Glossy", "", "Matte", "", "Plain", ""};
  for (size_t i = 0; i < b.pages.size(); ++i) {
    EXPECT_EQ(b.pages[i].tray, trays[i]) << "page " << b.pages[i].index;
    EXPECT_EQ(b.pages[i].medium, media[i]) << "page " << b.pages[i].index;
  }
}

// ------------------------------------------------------------------ what passes

TEST(Booklet, AnAbortInMidJobIsAllThatGoesOn) {
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0), 0));
  Send(filter, Page(0));
  Send(filter, new GPageEnd(0));
  Send(filter, Page(1));
  EXPECT_TRUE(filter.HoldsPageLock());
  const std::string dir = filter.SpoolDirectory();
  EXPECT_FALSE(std::filesystem::is_empty(dir));
  EXPECT_EQ(Send(filter, new GJobAbort(0))->ClassId(), GJobAbort::kClassId);
  EXPECT_FALSE(filter.HoldsPageLock());
  EXPECT_EQ(GPageLock::HoldCount(), 0);
  EXPECT_FALSE(filter.IsEnabled());
  EXPECT_TRUE(filter.Pages().empty());
  // The pages' files went with them.
  size_t pageFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) pageFiles += entry.path().extension() == ".pg";
  EXPECT_EQ(pageFiles, 0u);
}

TEST(Booklet, AManualDuplexJobGoesOnAtTheFirstHalf) {
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0), 0));
  for (int16_t i = 0; i < 2; ++i) {
    Send(filter, Page(i));
    Send(filter, new GPageEnd(0));
  }
  const Booklet first = Read(Send(filter, new GManualDuplexFirstHalf(0)));
  EXPECT_EQ(Indices(first), (std::vector<int16_t>{-1, 0, 1, -1}));
  EXPECT_EQ(first.commands.back()->ClassId(), GManualDuplexFirstHalf::kClassId);
  GCommandRef end(new GDocumentEnd(0));
  EXPECT_EQ(GCommandRef(filter.ProcessCommand(end.Get())).Get(), end.Get());
}

TEST(Booklet, DocumentsWithoutBookletPrintingPassUnchanged) {
  struct Row {
    const char* what;
    std::function<GState*()> state;
    int32_t postScript;
  };
  const Row rows[] = {
      {"279 missing", [] { auto* s = BookletDocument(1, 0); MPersistentObject::DeleteIfUnheld(s->RemoveByKey(279)); return s; }, 0},
      {"279 is 0", [] { return BookletDocument(0, 0); }, 0},
      {"PostScript options", [] { return BookletDocument(1, 0); }, 1},
      {"no document state", [] { return static_cast<GState*>(nullptr); }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TestJob job;
    GBookletFilter filter;
    filter.Reset();
    // A booklet first: its altered features do not stay.
    Print(filter, job, BookletDocument(1, 0), 1);
    EXPECT_EQ(filter.GetAlteredFeatures(), 62u);
    filter.Reset();
    job.postScriptOption = r.postScript;
    GCommandRef start(new GDocumentStart(u"doc", u"out", &job, r.state(), 0));
    EXPECT_EQ(GCommandRef(filter.ProcessCommand(start.Get())).Get(), start.Get());
    EXPECT_FALSE(filter.IsEnabled());
    EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
    for (GCommand* c : {static_cast<GCommand*>(Page(0)), static_cast<GCommand*>(new GPageEnd(0)),
                        static_cast<GCommand*>(new GDocumentEnd(0))}) {
      GCommandRef in(c);
      EXPECT_EQ(GCommandRef(filter.ProcessCommand(c)).Get(), c);
    }
  }
}

// A scale filter ahead of the booklet leaves its transform on a null
// command: it is spooled with the page and placed in the cell.
TEST(Booklet, AnUpstreamTransformStaysWithItsPage) {
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0), 0));
  Send(filter, Page(0));
  auto* bundle = new GGraphicBundle;
  bundle->Add(new GTransformAttribute(0, 75, 60, 0.5f, 0.5f, 103));
  auto* scaled = new GNullCommand(0);
  scaled->AdoptState(bundle);
  EXPECT_EQ(Send(filter, scaled)->ClassId(), GNoCommand::kClassId);
  Send(filter, new GPageEnd(0));
  const Booklet b = Read(Send(filter, new GDocumentEnd(0)));
  // Page start, placement, the scaled null command.
  std::vector<float> scales;
  for (const GCommandRef& c : b.commands) {
    if (c->ClassId() != GNullCommand::kClassId) continue;
    if (const GTransformAttribute* t = GLayoutFilter::TransformOf(c->GetState())) scales.push_back(t->GetXScale());
  }
  ASSERT_GE(scales.size(), 2u);
  const float cell = scales[0];
  EXPECT_LT(cell, 1.0f);
  EXPECT_NE(std::find_if(scales.begin(), scales.end(), [&](float s) { return std::abs(s - 0.5f * cell) < 1e-5f; }),
            scales.end());
}

// An upstream filter's replay, met before the document start, is taken
// apart: its pages are collected as the booklet's own.
TEST(Booklet, AnUpstreamReplayIsTakenApart) {
  TestJob job;
  GBookletFilter filter;
  filter.Reset();
  auto* replay = new GCommandComposite(0);
  replay->Add(new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0), 0));
  for (int16_t i = 0; i < 2; ++i) {
    auto* page = new GCommandComposite(0);
    page->Add(Page(i));
    page->Add(new GPageEnd(0));
    replay->Add(page);
  }
  // A page spread over two children.
  auto* head = new GCommandComposite(0);
  head->Add(Page(2));
  replay->Add(head);
  auto* tail = new GCommandComposite(0);
  tail->Add(new GPageEnd(0));
  replay->Add(tail);
  replay->Add(new GDocumentEnd(0));
  const Booklet b = Read(Send(filter, replay));
  ASSERT_EQ(b.pages.size(), 4u);
  // Pages in memory are told apart from blanks by their state.
  std::vector<int16_t> shown;
  for (const GCommandRef& c : b.commands) {
    if (c->ClassId() == kPageStart || c->ClassId() == GNullCommand::kClassId) {
      bool present = false;
      const int16_t index = GLayoutFilter::ValueOf(c->GetState(), kPageKey, 0, &present);
      if (present) shown.push_back(index);
    }
  }
  // Sides 3 0 / 1 2, the blank a copy of page 0.
  EXPECT_EQ(shown, (std::vector<int16_t>{0, 0, 1, 2}));
  EXPECT_EQ(b.commands.back()->ClassId(), GDocumentEnd::kClassId);
}

// ------------------------------------------------------------------ back cover

struct CoverPage {
  int16_t tray;
  const char* medium;  // device name
  int16_t mediaId = 1;
};

GState* CoverDocument(int16_t mode, int16_t duplex, bool tray, bool name) {
  auto* state = new GState(246);
  state->Add(new GValueAttribute(mode, 920));
  state->Add(new GValueAttribute(duplex, 253));
  if (tray) state->Add(new GValueAttribute(5, 921));
  if (name) state->Add(new GStringAttribute("Cover", 973));
  return state;
}

GPageStart* CoverPageStart(const CoverPage& p) {
  auto* state = new GState(256);
  if (p.medium) state->Add(new GMedia(Paper(p.mediaId, 5100, 6600, p.medium)));
  if (p.tray) state->Add(new GValueAttribute(p.tray, 258));
  return new GPageStart(state, 0);
}

TEST(BackCover, TheDocumentEndsWithTheCoverAndAnEmptyPageWhenABackIsFree) {
  struct Added {
    int16_t tray;
    std::string medium;
    bool operator==(const Added& o) const { return tray == o.tray && medium == o.medium; }
  };
  struct Row {
    const char* what;
    int16_t mode, duplex;
    bool tray, name;
    std::vector<CoverPage> pages;
    std::vector<Added> added;  // null: the document end passes unchanged
    bool passes = false;
  };
  const Row rows[] = {
      {"two pages, one medium", 2, 1, true, true, {{1, "Plain"}, {1, "Plain"}}, {{5, "Cover"}}},
      {"three pages", 2, 1, true, true, {{1, "Plain"}, {1, "Plain"}, {1, "Plain"}}, {{1, "Plain"}, {5, "Cover"}}},
      {"another medium", 2, 1, true, true, {{1, "Plain"}, {1, "Glossy", 2}}, {{1, "Glossy"}, {5, "Cover"}}},
      {"another tray", 2, 2, true, true, {{1, "Plain"}, {2, "Plain"}}, {{2, "Plain"}, {5, "Cover"}}},
      {"one-sided", 2, 0, true, true, {{1, "Plain"}, {1, "Plain"}, {1, "Plain"}}, {{5, "Cover"}}},
      {"mode 1", 1, 0, false, false, {{3, "First"}, {1, "Plain"}}, {{3, "First"}}},
      {"mode 7 as mode 1", 7, 0, true, true, {{3, "First"}, {1, "Plain"}}, {{3, "First"}}},
      // The later pages count their sides; the cover keeps the last
      // page's state (no medium to name) with the cover tray.
      {"pages without medium or tray", 2, 1, true, true, {{1, "Plain"}, {0, nullptr}, {0, nullptr}},
       {{-1, ""}, {5, ""}}},
      {"mode 2 without 973", 2, 1, true, false, {{1, "Plain"}}, {}, true},
      {"mode 2 without 921", 2, 1, false, true, {{1, "Plain"}}, {}, true},
      {"mode 0", 0, 1, true, true, {{1, "Plain"}}, {}, true},
      {"no pages", 2, 1, true, true, {}, {}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GBackCoverFilter filter;
    filter.Reset();
    Send(filter, new GDocumentStart(u"doc", u"out", nullptr, CoverDocument(r.mode, r.duplex, r.tray, r.name), 0));
    EXPECT_EQ(filter.IsEnabled(), r.mode != 0 && (r.mode != 2 || (r.tray && r.name))) << "enabled";
    for (const CoverPage& p : r.pages) {
      GCommandRef start(CoverPageStart(p));
      EXPECT_EQ(GCommandRef(filter.ProcessCommand(start.Get())).Get(), start.Get());
      Send(filter, new GPageEnd(0));
    }
    GCommandRef end(new GDocumentEnd(0));
    const GCommandRef out(filter.ProcessCommand(end.Get()));
    if (r.passes) {
      EXPECT_EQ(out.Get(), end.Get());
      continue;
    }
    auto* composite = dynamic_cast<GCommandComposite*>(out.Get());
    ASSERT_NE(composite, nullptr);
    ASSERT_EQ(composite->GetChildCount(), 2 * r.added.size() + 1);
    EXPECT_EQ(composite->ChildAt(composite->GetChildCount() - 1), end.Get());
    std::vector<Added> added;
    for (uint32_t i = 0; i + 1 < composite->GetChildCount(); i += 2) {
      ASSERT_EQ(composite->ChildAt(i)->ClassId(), kPageStart);
      ASSERT_EQ(composite->ChildAt(i + 1)->ClassId(), kPageEnd);
      const GState* state = composite->ChildAt(i)->GetState();
      const GMedia* medium = GLayoutFilter::MediumOf(state, 259);
      added.push_back({GLayoutFilter::ValueOf(state, 258, -1), medium ? medium->GetDeviceName()->Data() : ""});
    }
    EXPECT_EQ(added.size(), r.added.size());
    for (size_t i = 0; i < added.size() && i < r.added.size(); ++i) {
      EXPECT_EQ(added[i].tray, r.added[i].tray) << i;
      EXPECT_EQ(added[i].medium, r.added[i].medium) << i;
    }
  }
}

TEST(BackCover, AnAbortDropsTheLastPageAndAddsNoCover) {
  GBackCoverFilter filter;
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", nullptr, CoverDocument(2, 1, true, true), 0));
  Send(filter, CoverPageStart({1, "Plain"}));
  EXPECT_EQ(Send(filter, new GJobAbort(0))->ClassId(), GJobAbort::kClassId);
  GCommandRef end(new GDocumentEnd(0));
  EXPECT_EQ(GCommandRef(filter.ProcessCommand(end.Get())).Get(), end.Get());
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
}

// ------------------------------------------------------------------ stored forms

TEST(BookletStoredForms, BothFiltersRoundTripWithoutTheirJob) {
  TestJob job;
  auto* booklet = new GBookletFilter(7);
  const GCountedPtr held(booklet);
  booklet->SetName("Booklet");
  booklet->Reset();
  Send(*booklet, new GDocumentStart(u"doc", u"out", &job, BookletDocument(1, 0), 0));
  Send(*booklet, Page(0));
  zktest::ExpectRoundTrip(*booklet);
  // A copy holds nothing of the job.
  const GCountedPtr copy(static_cast<MPersistentObject*>(booklet->Clone()));
  auto* other = static_cast<GBookletFilter*>(copy.Get());
  EXPECT_TRUE(other->Pages().empty());
  EXPECT_EQ(other->CurrentPage(), nullptr);
  EXPECT_FALSE(other->HoldsPageLock());
  Send(*booklet, new GJobAbort(0));

  const GCountedPtr cover(new GBackCoverFilter(8));
  zktest::ExpectRoundTrip(*cover.Get());
}

}  // namespace booklet_test
}  // namespace
