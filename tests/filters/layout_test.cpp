// The layout filters: n-up grids, cells and the placement of pages in them
// in every rotation, the sheet counter, borders, duplex and clips; scale,
// fit, margins emulation and symmetrical duplex; their stored forms; and
// bad settings that leave a filter off rather than dividing by zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "filters/layout.h"
#include "filters/margins.h"
#include "filters/nupfiltr.h"
#include "filters/scalefit.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pcomp.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/xform.h"
#include "rw/factory.h"
#include "stubjob.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"

namespace {
namespace layout_test {

constexpr int16_t kLetter = 1;
constexpr int16_t kA4 = 23;
constexpr int16_t kCustom = 0x4001;

// A paper as the reference printer lists it: 600 dpi, a quarter inch at
// the sides, a fifth at the top and half an inch at the bottom, turned.
GMedia Paper(int16_t id, int16_t width, int16_t height, int32_t orientation = 0,
             uint32_t key = 259) {
  GMedia medium("paper", {width, height},
                {static_cast<int16_t>(width - 300), static_cast<int16_t>(height - 420)}, {150, 120},
                0, id, 600, 600, key);
  GLayoutFilter::TurnMedium(nullptr, medium, orientation);
  return medium;
}
GMedia Letter(int32_t orientation = 0) { return Paper(kLetter, 5100, 6600, orientation); }
GMedia A4(int32_t orientation = 0) { return Paper(kA4, 4960, 7016, orientation); }

struct NupSettings {
  int16_t pages = 4;
  int16_t order = 0;
  int16_t borders = 0;
};

// A document state: the medium, orientation, duplex and whatever else.
GState* Document(const GMedia& medium, int16_t orientation, std::initializer_list<GAttribute*> more = {}) {
  auto* state = new GState(246);
  state->Add(new GMedia(medium));
  state->Add(new GValueAttribute(orientation, 265));
  for (GAttribute* a : more) state->Add(a);
  return state;
}

GAttributeComposite* Nup(const NupSettings& s) {
  auto* group = new GAttributeComposite(329);
  group->Add(new GValueAttribute(s.pages, 266));
  group->Add(new GValueAttribute(s.borders, 267));
  group->Add(new GValueAttribute(s.order, 268));
  return group;
}

GState* PageState(const GMedia& medium, int16_t orientation, std::initializer_list<GAttribute*> more = {}) {
  auto* state = new GState(256);
  state->Add(new GMedia(medium));
  state->Add(new GValueAttribute(orientation, 265));
  for (GAttribute* a : more) state->Add(a);
  return state;
}

GPageStart* Page(const GMedia& medium, int16_t orientation, std::initializer_list<GAttribute*> more = {}) {
  return new GPageStart(PageState(medium, orientation, more), 0);
}

// What comes out of a filter for a command, and the commands in it.
struct Out {
  GCommandRef command;
  std::vector<GCommand*> Flat() const {
    std::vector<GCommand*> all;
    if (!command) return all;
    if (command->ClassId() != GCommandComposite::kClassId) {
      all.push_back(command.Get());
      return all;
    }
    const auto* composite = static_cast<const GCommandComposite*>(command.Get());
    for (uint32_t i = 0; i < composite->GetChildCount(); ++i) all.push_back(composite->ChildAt(i));
    return all;
  }
  std::vector<RWClassID> Ids() const {
    std::vector<RWClassID> ids;
    for (GCommand* c : Flat()) ids.push_back(c->ClassId());
    return ids;
  }
};

Out Send(GPeripheral& filter, GCommand* command) {
  GCommandRef in(command);
  return Out{GCommandRef(filter.ProcessCommand(command))};
}

GDocumentStart* Start(GState* state) { return new GDocumentStart(u"doc", u"out", nullptr, state, 0); }

const GTransformAttribute* TransformIn(const GCommand* command) {
  return command ? GLayoutFilter::TransformOf(command->GetState()) : nullptr;
}

int16_t ValueIn(const GCommand* command, uint32_t key) {
  return GLayoutFilter::ValueOf(command ? command->GetState() : nullptr, key, -1);
}

// A drawing with a transform in its bundle, as an upstream filter leaves it.
GRectangleGraphic* Drawing(const GTransformAttribute* transform) {
  auto* bundle = new GGraphicBundle;
  if (transform) bundle->Add(new GTransformAttribute(*transform));
  return new GRectangleGraphic(GRect(0, 0, 10, 10), bundle);
}

constexpr RWClassID kPageStart = GPageStart::kClassId;
constexpr RWClassID kPageEnd = GPageEnd::kClassId;
constexpr RWClassID kNull = GNullCommand::kClassId;

// ------------------------------------------------------------------ n-up grid

TEST(NupGrid, RowsColumnsSheetAndScaleOnLetterAndA4) {
  struct Row {
    const char* paper;
    int16_t orientation, pages;
    int16_t rows, columns;
    int32_t sheet;
    double scale;
  };
  // Letter 5100 x 6600 and A4 4960 x 7016 dots, margins 150, 120, 150, 300.
  const Row rows[] = {
      {"letter", 0, 2, 1, 2, 90, 0.6029},  {"letter", 0, 4, 2, 2, 0, 0.4659},
      {"letter", 0, 6, 2, 3, 90, 0.3614},  {"letter", 0, 9, 3, 3, 0, 0.3091},
      {"letter", 0, 16, 4, 4, 0, 0.2307},  {"letter", 90, 2, 2, 1, 0, 0.6029},
      {"letter", 90, 4, 2, 2, 90, 0.4659}, {"letter", 90, 6, 3, 2, 0, 0.3614},
      {"letter", 90, 9, 3, 3, 90, 0.3091}, {"letter", 90, 16, 4, 4, 90, 0.2307},
      {"a4", 0, 2, 1, 2, 90, 0.6619},      {"a4", 0, 4, 2, 2, 0, 0.4667},
      {"a4", 0, 6, 2, 3, 90, 0.3300},      {"a4", 0, 9, 3, 3, 0, 0.3091},
      {"a4", 0, 16, 4, 4, 0, 0.2303},      {"a4", 90, 2, 2, 1, 0, 0.6619},
      {"a4", 90, 6, 3, 2, 0, 0.3300},      {"a4", 90, 16, 4, 4, 90, 0.2303},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.paper << " " << r.orientation << " " << r.pages << " up");
    const GMedia medium = std::string(r.paper) == "a4" ? A4(r.orientation) : Letter(r.orientation);
    GNupFilter filter;
    filter.Reset();
    Send(filter, Start(Document(medium, r.orientation, {Nup({r.pages, 0, 0})})));
    ASSERT_TRUE(filter.IsEnabled());
    EXPECT_EQ(filter.Rows(), r.rows);
    EXPECT_EQ(filter.Columns(), r.columns);
    EXPECT_EQ(filter.SheetOrientation(), r.sheet);
    EXPECT_NEAR(filter.Scale(), r.scale, 1e-4);
    ASSERT_EQ(filter.Cells().size(), size_t(r.rows * r.columns));
    // The cells lie on the turned sheet, inside its printable area.
    const GMedia& sheet = filter.SheetMedium();
    EXPECT_EQ(sheet.GetOrientation(), r.sheet);
    for (const GNupCell& cell : filter.Cells()) {
      EXPECT_GE(cell.origin.x, sheet.GetPrintableOrigin()->x);
      EXPECT_GE(cell.origin.y, sheet.GetPrintableOrigin()->y);
      EXPECT_LE(cell.origin.x + cell.size.x, sheet.GetPrintableOrigin()->x + sheet.GetPrintableExtent()->x);
      EXPECT_LE(cell.origin.y + cell.size.y, sheet.GetPrintableOrigin()->y + sheet.GetPrintableExtent()->y);
    }
    EXPECT_EQ(filter.GetAlteredFeatures(), 42u);
  }
}

// A draft sheet (300 dpi) is the same sheet on paper: its gaps and cells
// are those of 600 dpi halved, within two draft dots of rounding.
TEST(NupGrid, GapsAndCellsAreLengthsOnPaperAtEveryResolution) {
  GMedia draft("paper", {2550, 3300}, {2400, 3090}, {75, 60}, 0, kLetter, 300, 300, 259);
  for (const int16_t pages : {2, 4, 16}) {
    SCOPED_TRACE(testing::Message() << pages << " up");
    GNupFilter fine, coarse;
    fine.Reset();
    coarse.Reset();
    Send(fine, Start(Document(Letter(), 0, {Nup({pages, 0, 0})})));
    Send(coarse, Start(Document(draft, 0, {Nup({pages, 0, 0})})));
    ASSERT_EQ(fine.Cells().size(), coarse.Cells().size());
    EXPECT_NEAR(fine.Scale(), coarse.Scale(), 2e-3);
    for (size_t i = 0; i < fine.Cells().size(); ++i) {
      const GNupCell& a = fine.Cells()[i];
      const GNupCell& b = coarse.Cells()[i];
      EXPECT_NEAR(a.origin.x, 2 * b.origin.x, 4) << i;
      EXPECT_NEAR(a.origin.y, 2 * b.origin.y, 4) << i;
      EXPECT_NEAR(a.size.x, 2 * b.size.x, 4) << i;
      EXPECT_NEAR(a.size.y, 2 * b.size.y, 4) << i;
    }
  }
}

TEST(NupGrid, CandidatesAtEqualDistanceTakeTheLowerIndex) {
  const int64_t even[4] = {900, 1100, 1100, 900};
  EXPECT_EQ(GNupFilter::ClosestAspect(even, 1000), 0);
  const int64_t later[4] = {700, 1100, 900, 1300};
  EXPECT_EQ(GNupFilter::ClosestAspect(later, 1000), 1);
  const int64_t last[4] = {0, 0, 0, 990};
  EXPECT_EQ(GNupFilter::ClosestAspect(last, 1000), 3);
  for (const auto& [n, r] : {std::pair{1, 1}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {15, 3}, {16, 4}, {0, 0}, {-4, 0}}) {
    EXPECT_EQ(GNupFilter::IntegerSquareRoot(n), r) << n;
  }
}

TEST(NupGrid, CellsFollowThePageOrder) {
  // Origins of the four cells of a 2 x 2 sheet by column and row.
  const auto at = [](const GNupFilter& f, size_t i) {
    const GNupCell& first = f.Cells()[0];
    const GNupCell& cell = f.Cells()[i];
    return std::pair{cell.origin.x > first.origin.x ? 1 : cell.origin.x < first.origin.x ? -1 : 0,
                     cell.origin.y > first.origin.y ? 1 : cell.origin.y < first.origin.y ? -1 : 0};
  };
  using P = std::pair<int, int>;
  const std::vector<P> expected[] = {
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}},     // right, then down
      {{0, 0}, {0, 1}, {1, 0}, {1, 1}},     // down, then right
      {{0, 0}, {-1, 0}, {0, 1}, {-1, 1}},   // left, then down
      {{0, 0}, {0, 1}, {-1, 0}, {-1, 1}},   // down, then left
  };
  for (int16_t order = 0; order < 4; ++order) {
    SCOPED_TRACE(order);
    GNupFilter filter;
    filter.Reset();
    Send(filter, Start(Document(Letter(), 0, {Nup({4, order, 0})})));
    ASSERT_EQ(filter.Cells().size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(at(filter, i), expected[order][i]) << i;
  }
}

// A page fitted into a cell in each rotation: the offset table, and the
// page's corners, placed as the back ends place a drawing (turned a
// quarter counter-clockwise for 90), all inside the cell and centred.
TEST(NupGrid, FitIntoPlacesTheWholePageInItsCellInEveryRotation) {
  const GNupCell cell(0, {200, 300}, {2000, 3000}, 0);
  struct Row {
    int32_t rotation;
    int16_t x, y;
    double scale;
  };
  const Row rows[] = {{0, 258, 552, 2000.0 / 5100},
                      {90, 236, 2528, 2000.0 / 6600},
                      {180, 2142, 3048, 2000.0 / 5100},
                      {270, 2164, 1072, 2000.0 / 6600}};
  const GShortPoint origin(150, 120);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rotation);
    const GNupCell page(0, origin, {5100, 6600}, r.rotation);
    const GTransformAttribute t = cell.FitInto(page);
    EXPECT_EQ(t.GetRotation(), r.rotation);
    EXPECT_EQ(t.GetOffset(), GShortPoint(r.x, r.y));
    EXPECT_NEAR(t.GetXScale(), r.scale, 1e-6);
    EXPECT_EQ(t.GetXScale(), t.GetYScale());
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const auto& [qx, qy] : {std::pair{0, 0}, {5100, 0}, {0, 6600}, {5100, 6600}}) {
      // Drawing coordinates start at the page's printable origin.
      const double dx = (qx - origin.x) * double(t.GetXScale()), dy = (qy - origin.y) * double(t.GetYScale());
      double x = dx, y = dy;
      if (r.rotation == 90) x = dy, y = -dx;
      if (r.rotation == 180) x = -dx, y = -dy;
      if (r.rotation == 270) x = -dy, y = dx;
      x += t.GetOffset().x;
      y += t.GetOffset().y;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
      // The transform concatenation turns an inner offset the same way.
      const GTransformAttribute inner(0, static_cast<int16_t>(qx - origin.x), static_cast<int16_t>(qy - origin.y),
                                      1.0f, 1.0f);
      const GTransformAttribute placed = GTransformAttribute::Concatenate(t, inner);
      EXPECT_NEAR(placed.GetOffset().x, x, 1.0);
      EXPECT_NEAR(placed.GetOffset().y, y, 1.0);
    }
    EXPECT_GE(left, 200 - 1);
    EXPECT_GE(top, 300 - 1);
    EXPECT_LE(right, 2200 + 1);
    EXPECT_LE(bottom, 3300 + 1);
    EXPECT_NEAR((left + right) / 2, 1200, 2);
    EXPECT_NEAR((top + bottom) / 2, 1800, 2);
  }
}

// ------------------------------------------------------------------ n-up commands

TEST(NupCommands, FivePagesAtFourUpMakeTwoSheets) {
  auto* recorder = new zktest::RecordingPeripheral;
  GPeripheralComposite chain;
  chain.Add(new GNupFilter);
  chain.Add(recorder);
  chain.Reset();
  const GMedia letter = Letter();
  GCommandRef(chain.ProcessCommand(GCommandRef(Start(Document(letter, 0, {Nup({4, 0, 0})}))).Get()));
  std::vector<RWClassID> sent;
  for (int page = 0; page < 5; ++page) {
    for (GCommand* c : {static_cast<GCommand*>(Page(letter, 0)), static_cast<GCommand*>(Drawing(nullptr)),
                        static_cast<GCommand*>(new GPageEnd(0))}) {
      const Out out{GCommandRef(chain.ProcessCommand(GCommandRef(c).Get()))};
      for (RWClassID id : out.Ids()) sent.push_back(id);
    }
  }
  const Out end{GCommandRef(chain.ProcessCommand(GCommandRef(new GDocumentEnd(0)).Get()))};
  // The last sheet holds one page: a page end is put before the document end.
  EXPECT_EQ(end.Ids(), (std::vector<RWClassID>{kPageEnd, GDocumentEnd::kClassId}));
  std::vector<std::string> handlers;
  for (const zktest::HandlerCall& call : recorder->Calls()) {
    if (call.handler == "HandlePageStart" || call.handler == "HandlePageEnd") handlers.push_back(call.handler);
  }
  EXPECT_EQ(handlers, (std::vector<std::string>{"HandlePageStart", "HandlePageEnd", "HandlePageStart",
                                                 "HandlePageEnd"}));
  // Page starts 2 to 4 travel as null commands: two sheet starts, and one
  // sheet end before the document's.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], kPageStart);
  EXPECT_EQ(sent[1], kNull);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kPageStart), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kPageEnd), 1);
}

TEST(NupCommands, PagesLandInTheirCellsAndOnlyTheLastPageEndPasses) {
  for (const int16_t borders : {0, 1}) {
    SCOPED_TRACE(borders);
    GNupFilter filter;
    filter.Reset();
    const GMedia letter = Letter();
    Send(filter, Start(Document(letter, 0, {Nup({4, 0, borders})})));
    for (int page = 0; page < 4; ++page) {
      SCOPED_TRACE(page);
      const Out start = Send(filter, Page(letter, 0));
      ASSERT_EQ(start.Ids(), (std::vector<RWClassID>{page == 0 ? kPageStart : kNull, kNull}));
      // The placement rides on the null command after the start; the page
      // state keeps none.
      EXPECT_EQ(TransformIn(start.Flat()[0]), nullptr);
      const GTransformAttribute* placed = TransformIn(start.Flat()[1]);
      ASSERT_NE(placed, nullptr);
      const GTransformAttribute fit = filter.Cells()[size_t(page)].FitInto(
          GNupCell(0, *letter.GetPrintableOrigin(), *letter.GetPageSize(), 0));
      EXPECT_TRUE(placed->IsEqualTo(&fit));
      // The first page start carries the sheet's orientation and medium.
      if (page == 0) {
        EXPECT_EQ(ValueIn(start.Flat()[0], 265), 0);
        EXPECT_NE(GLayoutFilter::MediumOf(start.Flat()[0]->GetState(), 259), nullptr);
      }
      const Out end = Send(filter, new GPageEnd(0));
      ASSERT_EQ(end.Flat().size(), 2u);
      EXPECT_EQ(end.Flat()[0]->ClassId(), borders ? RWClassID{659} : kNull);
      EXPECT_EQ(end.Flat()[1]->ClassId(), page == 3 ? kPageEnd : kNull);
      // The frame's neutral state: no brush, a pen only with borders.
      auto* bundle = dynamic_cast<GGraphicBundle*>(end.Flat()[0]->GetState());
      ASSERT_NE(bundle, nullptr);
      ASSERT_NE(bundle->GetPen(), nullptr);
      EXPECT_EQ(bundle->GetPen()->ClassId() == 202, borders == 0);
      EXPECT_NE(bundle->GetClip(), nullptr);
    }
    EXPECT_EQ(filter.SheetCounter(), 0);
    // A full sheet: the document end passes as it is.
    EXPECT_EQ(Send(filter, new GDocumentEnd(0)).Ids(), std::vector<RWClassID>{GDocumentEnd::kClassId});
  }
}

// The end of a manually duplexed job's first half ends a partly filled
// sheet as the document end does; an empty sheet needs no end.
TEST(NupCommands, FirstHalfEndsAPartSheet) {
  GNupFilter filter;
  filter.Reset();
  Send(filter, Start(Document(Letter(), 0, {Nup({4, 0, 0})})));
  EXPECT_EQ(Send(filter, new GManualDuplexFirstHalf(0)).Ids(), std::vector<RWClassID>{GManualDuplexFirstHalf::kClassId});
  Send(filter, Page(Letter(), 0));
  Send(filter, new GPageEnd(0));
  EXPECT_EQ(filter.SheetCounter(), 1);
  EXPECT_EQ(Send(filter, new GManualDuplexFirstHalf(0)).Ids(),
            (std::vector<RWClassID>{kPageEnd, GManualDuplexFirstHalf::kClassId}));
  EXPECT_EQ(filter.SheetCounter(), 0);
  EXPECT_EQ(Send(filter, new GDocumentEnd(0)).Ids(), std::vector<RWClassID>{GDocumentEnd::kClassId});
}

TEST(NupCommands, TurnedSheetsSwapTheDuplexEdge) {
  struct Row {
    int16_t pages, duplex, sent;
  };
  // Two up turns a portrait sheet; four up keeps it.
  const Row rows[] = {{2, 1, 2}, {2, 2, 1}, {2, 0, 0}, {4, 1, 1}, {4, 2, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.pages << " up, duplex " << r.duplex);
    GNupFilter filter;
    filter.Reset();
    const Out start = Send(filter, Start(Document(Letter(), 0, {Nup({r.pages, 0, 0}), new GValueAttribute(r.duplex, 253)})));
    EXPECT_EQ(ValueIn(start.command.Get(), 253), r.sent);
    const Out page = Send(filter, Page(Letter(), 0, {new GValueAttribute(r.duplex, 253)}));
    EXPECT_EQ(ValueIn(page.Flat()[0], 253), r.sent);
    EXPECT_EQ(ValueIn(page.Flat()[0], 265), r.pages == 2 ? 90 : 0);
  }
}

TEST(NupCommands, TransformsAndClipsOfLaterCommandsArePlacedInTheCell) {
  GNupFilter filter;
  filter.Reset();
  const GMedia letter = Letter();
  Send(filter, Start(Document(letter, 0, {Nup({4, 0, 0})})));
  Send(filter, Page(letter, 0));
  Send(filter, new GPageEnd(0));
  Send(filter, Page(letter, 0));
  const GTransformAttribute cell = filter.Transform();
  // A drawing with an upstream transform (half size from the page's
  // corner) and a clip to the page, in a bundle two graphics share.
  const GTransformAttribute half(0, 75, 60, 0.5f, 0.5f, 103);
  GRectangleGraphic* first = Drawing(&half);
  first->GetState()->Add(new GClipToPage);
  GCommandRef second(new GRectangleGraphic(GRect(1, 1, 2, 2), nullptr));
  second->SetState(first->GetStateRef());
  const Out out = Send(filter, first);
  const GTransformAttribute* placed = TransformIn(out.command.Get());
  ASSERT_NE(placed, nullptr);
  // The upstream offset is taken from the page's printable origin, then
  // scaled into the cell.
  EXPECT_EQ(placed->GetOffset().x, cell.GetOffset().x + GLayoutFilter::Truncate((75 - 150) * double(cell.GetXScale())));
  EXPECT_EQ(placed->GetOffset().y, cell.GetOffset().y + GLayoutFilter::Truncate((60 - 120) * double(cell.GetYScale())));
  EXPECT_FLOAT_EQ(placed->GetXScale(), 0.5f * cell.GetXScale());
  auto* clip = dynamic_cast<GClipToSingleRectangle*>(out.command->GetState()->FindByClassId(504));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(*clip->GetRectangle(), GRect(0, 0, 4800, 6180));
  EXPECT_EQ(out.command->GetState()->FindByClassId(GClipToPage::kClassId), nullptr);
  // The other graphic's bundle was not rewritten under it.
  EXPECT_TRUE(TransformIn(second.Get())->IsEqualTo(&half));
  EXPECT_NE(second->GetState()->FindByClassId(GClipToPage::kClassId), nullptr);
}

// A page drawn larger than its cell (at four times its size here) is cut
// to the cell: its clips, whichever kind, and the start of the page.
TEST(NupCommands, APageLargerThanItsCellIsClippedToIt) {
  const GRect inCell(0, 0, 300, 300), beyond(2000, 2000, 3000, 3000);
  const auto list = [](std::initializer_list<GRect> rects) {
    GRectList l;
    for (const GRect& r : rects) l.Append(r);
    return new GClipToRectangle(l, GClip::kInside, 0, 177);
  };
  enum class Then { kCutToCell, kListed, kLeft };
  const struct {
    const char* what;
    GClip* clip;
    Then then;
    std::vector<GRect> listed;
  } rows[] = {
      {"page", new GClipToPage(177), Then::kCutToCell, {}},
      {"one rectangle", new GClipToSingleRectangle(GRect(0, 0, 4800, 6180), GClip::kInside, 0, 177),
       Then::kCutToCell, {}},
      // A rectangle wholly beyond the cell goes; none left lets nothing
      // through.
      {"rectangles, one in the cell", list({inCell, beyond}), Then::kListed, {inCell}},
      {"rectangles, none in the cell", list({beyond}), Then::kListed, {GRect()}},
      {"outside a rectangle", new GClipToSingleRectangle(beyond, GClip::kOutside, 0, 177), Then::kLeft, {}},
  };
  const GTransformAttribute fourTimes(0, 150, 120, 4.0f, 4.0f, 103);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    GCommandRef keep(Drawing(&fourTimes));
    keep->GetState()->Add(r.clip);
    GNupFilter filter;
    filter.Reset();
    const GMedia letter = Letter();
    Send(filter, Start(Document(letter, 0, {Nup({4, 0, 0})})));
    Send(filter, Page(letter, 0));
    Send(filter, new GPageEnd(0));
    const Out start = Send(filter, Page(letter, 0, {new GTransformAttribute(fourTimes)}));
    const GNupCell& cell = filter.Cells()[1];
    const GTransformAttribute* placed = TransformIn(start.Flat()[1]);
    ASSERT_NE(placed, nullptr);
    // A rectangle of the drawing, where it lands on the sheet, lies in the
    // cell, give or take a drawing unit of rounding.
    const double s = static_cast<double>(placed->GetXScale());
    const auto inCellOnSheet = [&](const GRect& g) {
      const GShortPoint at = placed->GetOffset();
      return !g.IsEmpty() && at.x + g.left * s >= cell.origin.x - s && at.y + g.top * s >= cell.origin.y - s &&
             at.x + g.right * s <= cell.origin.x + cell.size.x + s &&
             at.y + g.bottom * s <= cell.origin.y + cell.size.y + s;
    };
    // The page starts clipped to its cell.
    const auto* first = dynamic_cast<const GClipToSingleRectangle*>(start.Flat()[1]->GetState()->FindByKey(177));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(inCellOnSheet(*first->GetRectangle()));

    const Out out = Send(filter, keep.Get());
    const GState* state = out.command->GetState();
    const MPersistentObject* clip = state->FindByKey(177);
    ASSERT_NE(clip, nullptr);
    switch (r.then) {
      case Then::kLeft:
        EXPECT_TRUE(clip->IsEqualTo(r.clip));
        break;
      case Then::kCutToCell: {
        const auto* one = dynamic_cast<const GClipToSingleRectangle*>(clip);
        ASSERT_NE(one, nullptr);
        EXPECT_TRUE(inCellOnSheet(*one->GetRectangle()));
        EXPECT_EQ(state->FindByClassId(GClipToPage::kClassId), nullptr);
        break;
      }
      case Then::kListed: {
        const auto* cut = dynamic_cast<const GClipToRectangle*>(clip);
        ASSERT_NE(cut, nullptr);
        ASSERT_EQ(cut->GetCount(), r.listed.size());
        for (uint32_t i = 0; i < cut->GetCount(); ++i) EXPECT_EQ(cut->GetRectangle(i), r.listed[i]);
        break;
      }
    }
  }
}

TEST(NupCommands, SettingsItCannotLayOutLeaveOnePageASheet) {
  struct Row {
    const char* what;
    int16_t pages, order;
    bool medium;
    GMedia paper;
  };
  const Row rows[] = {
      {"one page", 1, 0, true, Letter()},
      {"no pages", 0, 0, true, Letter()},
      {"negative pages", -4, 0, true, Letter()},
      {"order 4", 4, 4, true, Letter()},
      {"order -1", 4, -1, true, Letter()},
      {"no medium", 4, 0, false, Letter()},
      {"margins leave no room", 4, 0, true,
       GMedia("tiny", {200, 200}, {0, 0}, {120, 120}, 0, kLetter, 600, 600, 259)},
      {"zero sheet", 4, 0, true, GMedia("none", {0, 0}, {0, 0}, {0, 0}, 0, kLetter, 600, 600, 259)},
      {"too many pages", 16000, 0, true, Letter()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GNupFilter filter;
    filter.Reset();
    auto* state = r.medium ? Document(r.paper, 0, {Nup({r.pages, r.order, 0})}) : new GState(246);
    if (!r.medium) state->Add(Nup({r.pages, r.order, 0}));
    Send(filter, Start(state));
    EXPECT_FALSE(filter.IsEnabled());
    EXPECT_EQ(filter.PagesPerSheet(), 1);
    EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
    const GPageScale scale = filter.GetPageScale(nullptr, nullptr, 0, 0);
    EXPECT_EQ(scale.x, 1.0f);
    // Disabled, it passes every command unchanged.
    GCommandRef page(Page(Letter(), 0));
    EXPECT_EQ(GCommandRef(filter.ProcessCommand(page.Get())).Get(), page.Get());
  }
  // A page start without orientation or medium passes unchanged.
  GNupFilter filter;
  filter.Reset();
  Send(filter, Start(Document(Letter(), 0, {Nup({4, 0, 0})})));
  GCommandRef bare(new GPageStart(new GState(256), 0));
  EXPECT_EQ(GCommandRef(filter.ProcessCommand(bare.Get())).Get(), bare.Get());
}

TEST(NupCommands, PageScaleQueries) {
  GNupFilter filter;
  filter.Reset();
  GCountedPtr document(Document(Letter(), 0, {Nup({4, 0, 0})}));
  GCountedPtr page(PageState(Letter(), 0));
  auto* d = static_cast<GState*>(document.Get());
  auto* p = static_cast<GState*>(page.Get());
  EXPECT_EQ(filter.GetPageScale(d, p, 0, 3).x, 0.0f);
  const GPageScale scale = filter.GetPageScale(d, p, 5, 0);
  EXPECT_NEAR(scale.x, filter.Cells()[1].FitInto(GNupCell(0, {150, 120}, {5100, 6600}, 0)).GetXScale(), 1e-6);
  EXPECT_EQ(scale.x, scale.y);
}

// ------------------------------------------------------------------ scale and fit

TEST(ScalePage, HalfSizeScalesEveryTransformAboutThePrintableOrigin) {
  GScalePageFilter filter;
  filter.Reset();
  Send(filter, Start(Document(Letter(), 0, {new GValueAttribute(50, 269)})));
  ASSERT_TRUE(filter.IsEnabled());
  EXPECT_EQ(filter.GetAlteredFeatures(), 10u);
  const Out start = Send(filter, Page(Letter(), 0));
  ASSERT_EQ(start.Ids(), (std::vector<RWClassID>{kPageStart, kNull}));
  const GTransformAttribute* page = TransformIn(start.Flat()[0]);
  const GTransformAttribute* bundle = TransformIn(start.Flat()[1]);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(page->IsEqualTo(bundle));
  // The page shrinks toward its printable origin, which stays in place:
  // nothing it printed moves into the margins.
  EXPECT_EQ(page->GetOffset(), GShortPoint(150, 120));
  EXPECT_EQ(page->GetScale(), (GScalePair{0.5f, 0.5f}));
  // An offset is halved from the printable origin: (300, -40) lies
  // (150, -160) from it.
  const GTransformAttribute inner(90, 300, -40, 2.0f, 1.0f, 103);
  const Out drawing = Send(filter, Drawing(&inner));
  EXPECT_EQ(TransformIn(drawing.command.Get())->GetOffset(), GShortPoint(225, 40));
  EXPECT_EQ(TransformIn(drawing.command.Get())->GetScale(), (GScalePair{1.0f, 0.5f}));
  EXPECT_EQ(TransformIn(drawing.command.Get())->GetRotation(), 90);
}

TEST(ScalePage, EveryScaleAndOrientationKeepsThePrintableOrigin) {
  struct Row {
    int16_t percent;
    int32_t orientation;
  };
  for (const Row r : {Row{50, 0}, Row{50, 90}, Row{25, 270}, Row{200, 0}, Row{400, 90}}) {
    SCOPED_TRACE(testing::Message() << r.percent << " % at " << r.orientation);
    GScalePageFilter filter;
    filter.Reset();
    const GMedia paper = Letter(r.orientation);
    Send(filter, Start(Document(paper, 0, {new GValueAttribute(r.percent, 269)})));
    const Out start = Send(filter, Page(paper, 0));
    const GTransformAttribute* page = TransformIn(start.Flat()[0]);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetOffset(), *paper.GetPrintableOrigin());
    EXPECT_FLOAT_EQ(page->GetXScale(), r.percent / 100.0f);
  }
}

TEST(ScalePage, NormalSizeAndNonsenseLeaveItOff) {
  struct Row {
    const char* what;
    bool present;
    int16_t percent;
    bool on;
    float scale;
  };
  const Row rows[] = {{"missing", false, 0, false, 1.0f}, {"100", true, 100, false, 1.0f},
                      {"0", true, 0, false, 1.0f},        {"-50", true, -50, false, 1.0f},
                      {"200", true, 200, true, 2.0f}};
  GScalePageFilter filter;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    filter.Reset();
    auto* state = Document(Letter(), 0);
    if (r.present) state->Add(new GValueAttribute(r.percent, 269));
    GCountedPtr held(state);
    Send(filter, Start(static_cast<GState*>(state->DeepCopy())));
    EXPECT_EQ(filter.IsEnabled(), r.on);
    // The altered features follow each document.
    EXPECT_EQ(filter.GetAlteredFeatures(), r.on ? 10u : 0u);
    EXPECT_EQ(filter.GetPageScale(state, nullptr, 1, 0).x, r.scale);
    EXPECT_EQ(filter.GetPageScale(state, nullptr, 1, 3).x, 0.0f);
  }
}

TEST(FitToSize, PagesAreCentredOrShrunkOntoTheTargetPaper) {
  struct Row {
    const char* what;
    int16_t scaleToFit;
    GMedia page;
    GShortPoint offset;
    float scale;
  };
  // Onto letter (5100 x 6600, printable 4800 x 6180 from (150, 120)).
  const Row rows[] = {
      // A4 at its own size, centred: (5100 - 4960) / 2, (6600 - 7016) / 2
      // from the page's corner, then its printable origin.
      {"a4 centred", 0, A4(), {70 + 150, -208 + 120}, 1.0f},
      // A4's printable area (4660 x 6596) is relatively taller: the height
      // limits, 6180 / 6596, and the page moves sideways toward the middle.
      {"a4 shrunk", 1, A4(), {0, 0}, 6180.0f / 6596.0f},
      // A5 (3496 x 4960, printable 3196 x 4540) grows; the height limits.
      {"a5 grown", 1, Paper(11, 3496, 4960), {0, 0}, 6180.0f / 4540.0f},
      // A wide paper (printable 5700 x 2580) shrinks to the width.
      {"wide shrunk", 1, Paper(99, 6000, 3000), {0, 0}, 4800.0f / 5700.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GFitToSizeFilter filter;
    filter.Reset();
    GMedia target = Letter();
    target.SetKey(273);
    const Out start = Send(filter, Start(Document(r.page, 0, {new GValueAttribute(1, 270), new GMedia(target),
                                                              new GValueAttribute(r.scaleToFit, 271)})));
    ASSERT_TRUE(filter.IsEnabled());
    EXPECT_EQ(filter.GetAlteredFeatures(), r.scaleToFit ? 10u : 0u);
    // The document now prints on the target.
    const GMedia* medium = GLayoutFilter::MediumOf(start.command->GetState(), 259);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(*medium->GetPageSize(), GShortPoint(5100, 6600));
    const Out page = Send(filter, Page(r.page, 0));
    const GTransformAttribute* t = TransformIn(page.command.Get());
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(t->GetXScale(), r.scale, 1e-6);
    EXPECT_EQ(t->GetXScale(), t->GetYScale());
    if (r.scaleToFit == 0) {
      EXPECT_EQ(t->GetOffset(), r.offset);
    }
    // The printable area lands inside the target's.
    const double left = t->GetOffset().x, top = t->GetOffset().y;
    const double right = left + r.page.GetPrintableExtent()->x * double(t->GetXScale());
    const double bottom = top + r.page.GetPrintableExtent()->y * double(t->GetYScale());
    if (r.scaleToFit) {
      EXPECT_GE(left, 150 - 1);
      EXPECT_GE(top, 120 - 1);
      EXPECT_LE(right, 4950 + 1);
      EXPECT_LE(bottom, 6300 + 1);
      EXPECT_TRUE(std::abs(left - 150) <= 1 || std::abs(top - 120) <= 1);
    }
    EXPECT_EQ(*GLayoutFilter::MediumOf(page.command->GetState(), 259)->GetPageSize(), GShortPoint(5100, 6600));
    GCountedPtr doc(Document(r.page, 0, {new GValueAttribute(1, 270), new GMedia(target),
                                         new GValueAttribute(r.scaleToFit, 271)}));
    EXPECT_NEAR(filter.GetPageScale(static_cast<GState*>(doc.Get()), page.command->GetState(), 1, 0).x, 1.0f, 1e-6)
        << "a page already on the target";
    EXPECT_EQ(filter.GetPageScale(static_cast<GState*>(doc.Get()), nullptr, 1, 3).x, 0.0f);
  }
}

TEST(FitToSize, APageAlreadyOnTheTargetIsLeftAlone) {
  GFitToSizeFilter filter;
  filter.Reset();
  GMedia target = Letter();
  target.SetKey(273);
  Send(filter, Start(Document(Letter(), 0, {new GValueAttribute(1, 270), new GMedia(target),
                                            new GValueAttribute(1, 271)})));
  Send(filter, Page(A4(), 0));
  ASSERT_NE(filter.Transform().GetXScale(), 1.0f);
  // The next page is on letter already: neither it nor its drawings move.
  const Out page = Send(filter, Page(Letter(), 0));
  EXPECT_EQ(TransformIn(page.command.Get()), nullptr);
  const GTransformAttribute inner(0, 10, 20, 1.0f, 1.0f, 103);
  const Out drawing = Send(filter, Drawing(&inner));
  EXPECT_EQ(TransformIn(drawing.command.Get())->GetOffset(), GShortPoint(10, 20));
  EXPECT_EQ(TransformIn(drawing.command.Get())->GetXScale(), 1.0f);
  // Without the setting the filter stays off.
  filter.Reset();
  Send(filter, Start(Document(Letter(), 0, {new GMedia(target)})));
  EXPECT_FALSE(filter.IsEnabled());
}

// ------------------------------------------------------------------ margins

// A pool with wider margins than the page's: 300 at the sides, 240 at the
// top and 500 at the bottom, and the custom-size reference.
GMediaPool* WidePool() {
  auto* pool = new GMediaPool(189);
  for (int16_t id : {kLetter, GEmulateMarginsFilter::kCustomEntry}) {
    pool->Add(new GMedia("pool", {5100, 6600}, {4500, 5860}, {300, 240}, 0, id, 600, 600, 190));
  }
  return pool;
}

TEST(EmulateMargins, PagesShrinkIntoTheEmulatedPrintableArea) {
  GCountedPtr pool(WidePool());
  struct Row {
    const char* what;
    GMedia page;
  };
  const Row rows[] = {{"letter", Letter()},
                      {"custom", Paper(kCustom, 4000, 5000)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GEmulateMarginsFilter filter;
    filter.SetMediaPool(static_cast<GMediaPool*>(pool.Get()));
    EXPECT_EQ(filter.GetAlteredFeatures(), 0x8000u);
    filter.Reset();
    Send(filter, Start(Document(r.page, 0, {new GValueAttribute(1, 711)})));
    ASSERT_TRUE(filter.IsEnabled());
    EXPECT_EQ(filter.GetAlteredFeatures(), 42u);
    const Out page = Send(filter, Page(r.page, 0));
    const GMedia* medium = GLayoutFilter::MediumOf(page.command->GetState(), 259);
    ASSERT_NE(medium, nullptr);
    // The page keeps its size and takes the pool's margins.
    EXPECT_EQ(*medium->GetPageSize(), *r.page.GetPageSize());
    EXPECT_EQ(*medium->GetPrintableOrigin(), GShortPoint(300, 240));
    const GTransformAttribute* t = TransformIn(page.command.Get());
    ASSERT_NE(t, nullptr);
    // Margins made equal: 300 each side, 500 top and bottom.
    const double areaW = r.page.GetPageSize()->x - 600.0, areaH = r.page.GetPageSize()->y - 1000.0;
    const double s = std::min(areaW / r.page.GetPrintableExtent()->x, areaH / r.page.GetPrintableExtent()->y);
    EXPECT_NEAR(t->GetXScale(), s, 1e-6);
    const double right = t->GetOffset().x + r.page.GetPrintableExtent()->x * s;
    const double bottom = t->GetOffset().y + r.page.GetPrintableExtent()->y * s;
    EXPECT_GE(t->GetOffset().x, 300 - 1);
    EXPECT_GE(t->GetOffset().y, 500 - 1);
    EXPECT_LE(right, r.page.GetPageSize()->x - 300 + 1);
    EXPECT_LE(bottom, r.page.GetPageSize()->y - 500 + 1);
    // The scale query works on copies: the filter's own state stays.
    const GTransformAttribute before = filter.Transform();
    GCountedPtr doc(Document(r.page, 0, {new GValueAttribute(1, 711)}));
    GCountedPtr other(PageState(A4(), 0));
    filter.GetPageScale(static_cast<GState*>(doc.Get()), static_cast<GState*>(other.Get()), 1, 0);
    EXPECT_TRUE(filter.Transform().IsEqualTo(&before));
    EXPECT_EQ(filter.GetPageScale(static_cast<GState*>(doc.Get()), nullptr, 1, 3).x, 0.0f);
    Send(filter, new GDocumentEnd(0));
    EXPECT_EQ(filter.GetAlteredFeatures(), 0x8000u);
  }
}

TEST(EmulateMargins, SymmetricalMarginsOnlyGiveThePoolMediumAndNoPoolLeavesThePage) {
  GCountedPtr pool(WidePool());
  GEmulateMarginsFilter filter;
  filter.SetMediaPool(static_cast<GMediaPool*>(pool.Get()));
  filter.Reset();
  Send(filter, Start(Document(Letter(), 0, {new GValueAttribute(1, 713)})));
  EXPECT_EQ(filter.Mode(), 1);
  const Out page = Send(filter, Page(Letter(), 0));
  EXPECT_EQ(*GLayoutFilter::MediumOf(page.command->GetState(), 259)->GetPrintableOrigin(), GShortPoint(300, 240));
  EXPECT_EQ(TransformIn(page.command.Get())->GetXScale(), 1.0f);
  EXPECT_EQ(TransformIn(page.command.Get())->GetOffset(), GShortPoint(150, 120));

  GEmulateMarginsFilter bare;
  bare.Reset();
  Send(bare, Start(Document(Letter(), 0, {new GValueAttribute(1, 711)})));
  const Out unmoved = Send(bare, Page(Letter(), 0));
  EXPECT_EQ(*GLayoutFilter::MediumOf(unmoved.command->GetState(), 259)->GetPrintableOrigin(), GShortPoint(150, 120));
  EXPECT_EQ(TransformIn(unmoved.command.Get())->GetOffset(), GShortPoint(150, 120));
  // A page without printable area gets the identity.
  const GMedia empty("empty", {5100, 6600}, {0, 0}, {0, 0}, 0, kLetter, 600, 600, 259);
  EXPECT_EQ(GEmulateMarginsFilter::Emulate(empty, static_cast<GMediaPool*>(pool.Get()), 0, true).transform.GetXScale(),
            1.0f);
}

// ------------------------------------------------------------------ symmetrical duplex

// A job whose printer configuration says whether it has a duplex unit.
class UnitJob : public zktest::StubJob {
 public:
  explicit UnitJob(int16_t unit) : configuration(new GConfiguration(198)) {
    auto* options = new GAttributeComposite(228);
    options->Add(new GValueAttribute(unit, 204));
    configuration->Add(options);
  }
  ~UnitJob() override { MPersistentObject::Release(configuration); }
  GConfiguration* GetPrinterConfiguration() override { return configuration; }
  GConfiguration* configuration;
};

// Margins 100 and 150 across a printable width of 4800, equal top and
// bottom: the pages shrink by 50 / 4800.
GMedia Uneven() { return GMedia("u", {5050, 6240}, {4800, 6000}, {100, 120}, 0, kLetter, 600, 600, 259); }

TEST(SymmetricalDuplex, FrontAndBackPagesShrinkAndAPageWithoutDuplexRestarts) {
  UnitJob job(1);
  job.configuration->IncrementReference();
  GSymetricalDuplexFilter filter;
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job,
                                  Document(Uneven(), 0, {new GValueAttribute(1, 253), new GValueAttribute(0, 983)}), 0));
  ASSERT_TRUE(filter.IsEnabled());
  EXPECT_EQ(filter.GetAlteredFeatures(), 10u);
  const double s = 1.0 - 50.0 / 4800;
  struct Step {
    int16_t duplex;
    bool back;  // after the page start
    bool shrunk;
  };
  // A page that turns duplex off in the middle: the next one is a front.
  const Step steps[] = {{1, true, true}, {1, false, true}, {0, false, false}, {1, true, true}};
  for (const Step& step : steps) {
    const Out page = Send(filter, Page(Uneven(), 0, {new GValueAttribute(step.duplex, 253)}));
    EXPECT_EQ(filter.OnBackSide(), step.back);
    const GTransformAttribute* t = TransformIn(page.Flat()[0]);
    if (!step.shrunk) {
      EXPECT_EQ(page.Ids(), std::vector<RWClassID>{kPageStart});
      continue;
    }
    ASSERT_EQ(page.Ids(), (std::vector<RWClassID>{kPageStart, kNull}));
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(t->GetXScale(), s, 1e-6);
    EXPECT_TRUE(t->IsEqualTo(TransformIn(page.Flat()[1])));
    // The drawing origin lands where the centred printable area begins.
    EXPECT_NEAR(t->GetOffset().x, (5050 - 4800 * s) / 2, 1.0);
  }
  // Leaving mode: the pages pass as they are.
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job,
                                  Document(Uneven(), 0, {new GValueAttribute(1, 253), new GValueAttribute(2, 983)}), 0));
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
  const Out left = Send(filter, Page(Uneven(), 0, {new GValueAttribute(1, 253)}));
  EXPECT_EQ(left.Ids(), std::vector<RWClassID>{kPageStart});
  EXPECT_EQ(TransformIn(left.command.Get()), nullptr);
  GCountedPtr page(PageState(Uneven(), 0, {new GValueAttribute(1, 253)}));
  EXPECT_EQ(filter.GetPageScale(nullptr, static_cast<GState*>(page.Get()), 1, 0).x, 1.0f);
  EXPECT_EQ(filter.GetPageScale(nullptr, static_cast<GState*>(page.Get()), 1, 3).x, 0.0f);
  // No duplex unit, or no mode: off.
  UnitJob none(0);
  none.configuration->IncrementReference();
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &none,
                                  Document(Uneven(), 0, {new GValueAttribute(1, 253), new GValueAttribute(0, 983)}), 0));
  EXPECT_FALSE(filter.IsEnabled());
  filter.Reset();
  Send(filter, new GDocumentStart(u"doc", u"out", &job, Document(Uneven(), 0, {new GValueAttribute(1, 253)}), 0));
  EXPECT_FALSE(filter.IsEnabled());
}

// A booklet before the filter holds the document start until the end: a
// page-scale query comes before the filter has seen the document, and must
// answer for that document's mode, not the one left from the last (once a
// shrink of 3 % on raster bands laid out by a booklet).
TEST(SymmetricalDuplex, APageScaleQueryFollowsTheDocumentAskedAbout) {
  const double s = 1.0 - 50.0 / 4800;
  struct Row {
    int16_t leftMode;  // the document the filter saw last; -1 none
    int16_t mode;      // the document asked about; -1 without 983
    double scale;
  };
  const Row rows[] = {{-1, 2, 1.0}, {0, 2, 1.0}, {0, -1, 1.0}, {2, 0, s}, {-1, 0, s}};
  UnitJob job(1);
  job.configuration->IncrementReference();
  GCountedPtr page(PageState(Uneven(), 0, {new GValueAttribute(1, 253)}));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.leftMode << " then " << row.mode);
    GSymetricalDuplexFilter filter;
    filter.Reset();
    if (row.leftMode >= 0) {
      Send(filter, new GDocumentStart(u"doc", u"out", &job,
                                      Document(Uneven(), 0, {new GValueAttribute(1, 253),
                                                             new GValueAttribute(row.leftMode, 983)}),
                                      0));
    }
    GCountedPtr asked(row.mode >= 0 ? Document(Uneven(), 0, {new GValueAttribute(1, 253), new GValueAttribute(row.mode, 983)})
                                    : Document(Uneven(), 0, {new GValueAttribute(1, 253)}));
    EXPECT_NEAR(filter.GetPageScale(static_cast<GState*>(asked.Get()), static_cast<GState*>(page.Get()), 1, 0).x,
                row.scale, 1e-6);
  }
}

TEST(SymmetricalDuplex, ShrinkEqualsTheMarginsAndCentres) {
  struct Row {
    int16_t left, right, top, bottom;
  };
  // Printable width 4800 with margins 100 and 150: t = 50.
  const Row rows[] = {{100, 150, 120, 120}, {150, 150, 120, 300}, {150, 150, 200, 200}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.left << " " << r.right << " " << r.top << " " << r.bottom);
    const auto width = static_cast<int16_t>(4800 + r.left + r.right);
    const auto height = static_cast<int16_t>(6000 + r.top + r.bottom);
    const GMedia page("p", {width, height}, {4800, 6000}, {r.left, r.top}, 0, kLetter, 600, 600, 259);
    const GTransformAttribute t = GSymetricalDuplexFilter::Shrink(page);
    const double sx = 1.0 - std::abs(r.right - r.left) / 4800.0, sy = 1.0 - std::abs(r.bottom - r.top) / 6000.0;
    EXPECT_NEAR(t.GetXScale(), std::min(sx, sy), 1e-6);
    // The page's printable area, placed from its corner, is centred.
    const double left = t.GetOffset().x + r.left * double(t.GetXScale());
    const double top = t.GetOffset().y + r.top * double(t.GetYScale());
    EXPECT_NEAR(left + 4800 * double(t.GetXScale()) / 2, width / 2.0, 1.0);
    EXPECT_NEAR(top + 6000 * double(t.GetYScale()) / 2, height / 2.0, 1.0);
  }
  const GMedia none("n", {5100, 6600}, {0, 0}, {0, 0}, 0, kLetter, 600, 600, 259);
  EXPECT_EQ(GSymetricalDuplexFilter::Shrink(none).GetXScale(), 1.0f);
}

// ------------------------------------------------------------------ stored forms

struct RoundTripCase {
  const char* name;
  MPersistentObject* (*make)();
};

const RoundTripCase kRoundTrips[] = {
    {"GNupFilter",
     [] {
       auto* nup = new GNupFilter("N-Up", nullptr, nullptr, 3);
       nup->SetMargins(100, 110, 120, 130);
       nup->SetRowGap(40);
       nup->SetColumnGap(50);
       nup->Reset();
       GCommandRef(nup->ProcessCommand(GCommandRef(Start(Document(Letter(), 0, {Nup({4, 2, 1})}))).Get()));
       GCommandRef(nup->ProcessCommand(GCommandRef(Page(Letter(90), 90)).Get()));
       return static_cast<MPersistentObject*>(nup);
     }},
    {"GScalePageFilter", [] { return static_cast<MPersistentObject*>(new GScalePageFilter("Scale", nullptr, nullptr, 4)); }},
    {"GFitToSizeFilter",
     [] {
       auto* fit = new GFitToSizeFilter("Fit", nullptr, nullptr, 5);
       fit->SetTargetMedium(A4());
       return static_cast<MPersistentObject*>(fit);
     }},
    {"GEmulateMarginsFilter",
     [] { return static_cast<MPersistentObject*>(new GEmulateMarginsFilter("Margins", nullptr, nullptr, 6)); }},
    {"GSymetricalDuplexFilter",
     [] { return static_cast<MPersistentObject*>(new GSymetricalDuplexFilter("Duplex", nullptr, nullptr, 7)); }},
};

TEST(LayoutStoredForms, EveryFilterRoundTripsThroughEveryForm) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const GCountedPtr object(c.make());
    EXPECT_EQ(RWClassIdToStringId(object->ClassId()).Std(), c.name);
    zktest::ExpectRoundTrip(*object.Get());
  }
}

TEST(LayoutStoredForms, TheNupFormKeepsItsFieldsAndRefusesOtherVersions) {
  const GCountedPtr object(kRoundTrips[0].make());
  const auto& nup = static_cast<const GNupFilter&>(*object.Get());
  const std::string bytes = zktest::Save(nup, zktest::StoredForm::kFile);
  std::unique_ptr<RWCollectable> back(zktest::Restore(bytes, zktest::StoredForm::kFile));
  auto* restored = dynamic_cast<GNupFilter*>(back.get());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Order(), 2);
  EXPECT_EQ(restored->PagesPerSheet(), 4);
  EXPECT_EQ(restored->PageMedium().GetOrientation(), 90);
  EXPECT_EQ(restored->SheetMedium().GetOrientation(), nup.SheetMedium().GetOrientation());
  // Not stored: the layout of the document.
  EXPECT_EQ(restored->Rows(), 0);
  EXPECT_EQ(restored->Scale(), 0.0f);
  EXPECT_TRUE(restored->Cells().empty());
  // The version word follows the peripheral part: another one leaves the
  // defaults (two pages a sheet).
  // The version word, then the sheet's margins 150, 150, 120, 300 and the
  // gaps 40 and 50.
  std::string other = bytes;
  const size_t version =
      other.find(std::string("\x03\0\0\0\x96\0\x96\0\x78\0\x2c\x01\x28\0\0\0\x32\0\0\0", 20));
  ASSERT_NE(version, std::string::npos);
  ASSERT_EQ(static_cast<uint8_t>(other[version]), 3);
  other[version] = 4;
  std::unique_ptr<RWCollectable> old(zktest::Restore(other, zktest::StoredForm::kFile));
  auto* defaults = dynamic_cast<GNupFilter*>(old.get());
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->PagesPerSheet(), 2);
  EXPECT_EQ(defaults->Order(), 0);
}

TEST(LayoutStoredForms, RowsListedForTheFolderAreHere) {
  std::set<std::string> names;
  for (const RoundTripCase& c : kRoundTrips) names.insert(c.name);
  for (const char* spooled : {"MPersistentCompositeOnDisk", "MPersistentCompositeOnDiskImp", "GCommandCompositeOnDisk",
                              "GRecord", "GRecordProxy", "GRecordComposite"}) {
    names.insert(spooled);  // their rows: storedform_test.cpp
  }
  for (const char* stream : {"GReducingFilter", "GHuewiseFilter", "GAAFilter1", "GAAFilter2"}) {
    names.insert(stream);  // their rows: reducing_test.cpp, huewise_test.cpp, addondata_test.cpp
  }
  for (const char* page : {"GBookletFilter", "GBackCoverFilter"}) names.insert(page);  // booklet_test.cpp
  names.insert("GSpooledBitmapImp");  // spoolimg_test.cpp
  names.insert("GSpooledBandImp");    // spoolimg_test.cpp
  for (const char* pageOrder : {"GReverseFilter", "GCopyPageFilter", "GManualDuplexFilter", "GLetterheadFilter"}) {
    names.insert(pageOrder);  // their rows: pageorder_test.cpp
  }
  EXPECT_EQ(zktest::RowsKeptIn("filters"), names);
}

}  // namespace layout_test
}  // namespace
