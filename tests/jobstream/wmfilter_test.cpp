// The watermark filter over job services that answer its requests: which
// pages are marked, with what description and colour, from which medium;
// settings that switch it off; an abort; its stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/ptlist.h"
#include "jobstream/wmfilter.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"

namespace {
namespace wmfilter_test {

// Job services that make a font and a graphic for every request.
class MarkingServices : public GJobSettingsContext {
 public:
  // The services object plays the render device as well, so a request the filter makes through the
  // device is recorded in the vectors below.
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return 0; }
  uint16_t CheckBeforeSend() override { return 0; }
  // The path is handed over for good, so it is deleted here or it would leak.
  void TakeFinishedPath(GPathGraphic* path) override { delete path; }
  bool IsClosedFigure(int32_t) override { return false; }
  MPersistentObject* GetCurrentSettings() override { return settings.get(); }

  // Records the request before deciding its outcome, so a refused font still leaves its height and
  // page size behind.
  GFont* MakeWatermarkFont(const GWatermarkDescription& description, const GShortPoint& pageSize,
                           int32_t& fontValue) override {
    heights.push_back(description.fontHeight);
    sizes.push_back(pageSize);
    // An arbitrary marker: it must come back in values when the filter asks for the graphic, which
    // shows that the number travels with the font.
    fontValue = 77;
    // The filter only hands the font back: any token will do.
    return makeFont ? reinterpret_cast<GFont*>(&token) : nullptr;
  }
  // Counts real fonts only and clears the caller's pointer. The font is the address of token, a
  // member of this object, so it must not be deleted.
  void ReleaseWatermarkFont(GFont*& font) override {
    if (font) ++released;
    font = nullptr;
  }
  // Notes its arguments even when makeGraphic is false. The size of texts therefore counts
  // requests, not graphics made.
  GGraphic* MakeWatermarkGraphic(const RWWString& text, GFont*, int32_t fontValue, const GRGBColor& colour,
                                 const GMedia&, int16_t value387) override {
    texts.push_back(text.ToUtf8());
    values.push_back(fontValue);
    colours.push_back(colour);
    value387s.push_back(value387);
    // A plain rectangle stands for the mark; Kind() recognises it by its class id.
    return makeGraphic ? new GRectangleGraphic(GRect{0, 0, 10, 10}, nullptr) : nullptr;
  }

  // Owns the job's settings; GetCurrentSettings() lends out the bare pointer. The colour test adds
  // to them before BeginJob().
  std::unique_ptr<GState> settings = std::make_unique<GState>(0);
  bool makeFont = true;
  bool makeGraphic = true;
  char token = 0;
  int released = 0;
  std::vector<int32_t> heights;
  std::vector<GShortPoint> sizes;
  std::vector<std::string> texts;
  std::vector<int32_t> values;
  std::vector<GRGBColor> colours;
  std::vector<int16_t> value387s;
};

// The choices a test may vary. The defaults describe a job that marks every page, so a test
// changes only what it is about. The number beside a field is the attribute id DocumentState()
// stores it under; the three colour switches go under 398, 399 and 400.
struct Settings {
  int16_t mode = 0;      // 382
  int16_t selected = 0;  // 381
  int16_t grey = 128;    // 403
  bool red = true, green = false, blue = false;
  int16_t style = 1;     // 388
  int16_t points = 36;   // 390
};

// Packs the settings into one group, 379, inside a state of id 246. The text, the font name and
// attribute 387 are the same for every test, and DescriptionAndRequests reads them back from the
// filter.
GState* DocumentState(const Settings& s) {
  auto* state = new GState(246);
  auto* group = new GAttributeComposite(379);
  group->Add(new GValueAttribute(s.mode, 382));
  group->Add(new GValueAttribute(s.selected, 381));
  group->Add(new GStringAttribute("DRAFT", 385));
  group->Add(new GStringAttribute("DejaVu Sans", 386));
  group->Add(new GValueAttribute(5, 387));
  group->Add(new GValueAttribute(s.style, 388));
  group->Add(new GValueAttribute(s.points, 390));
  group->Add(new GValueAttribute(s.red ? 1 : 0, 398));
  group->Add(new GValueAttribute(s.green ? 1 : 0, 399));
  group->Add(new GValueAttribute(s.blue ? 1 : 0, 400));
  group->Add(new GValueAttribute(s.grey, 403));
  state->Add(group);
  return state;
}

// Without a medium the state is left empty, which is how a test makes a page that names none. The
// medium is 5100 by 6600 units, at 600 to the inch 8.5 by 11 inches, and is added under the key
// the filter class itself publishes.
GState* PageState(bool withMedium, uint16_t resolution = 600) {
  auto* state = new GState(256);
  if (withMedium) {
    state->Add(new GMedia("Letter", {5100, 6600}, {4800, 6300}, {150, 150}, 0, 1, resolution, resolution,
                          GWatermarkFilter::kMediumKey));
  }
  return state;
}

GPageStart* PageStart(bool withMedium) { return new GPageStart(PageState(withMedium), 0); }

// Drives one filter as a job would: Send() passes a single command through it, Run() sends a whole
// document and keeps the answers to its page ends, and Kind() reduces an answer to a word that can
// be compared.
class WatermarkFilter : public ::testing::Test {
 protected:
  // What came out for each command, as "end" (the page end alone), "mark"
  // (a composite: graphic then page end) or "other".
  std::vector<std::string> Run(const Settings& s, const std::vector<bool>& media) {
    std::vector<std::string> results;
    // The document start has to come first, as it brings both the services and the settings the
    // filter works from.
    Send(new GDocumentStart(u"doc", u"out", &services_, DocumentState(s), 0));
    for (bool medium : media) {
      Send(PageStart(medium));
      // Only the page end's answer is kept, so the result has one entry for each entry of media,
      // in the same order.
      results.push_back(Kind(Send(new GPageEnd(0))));
    }
    Send(new GDocumentEnd(0));
    return results;
  }
  // The reference in held keeps the command alive throughout the call, whatever the filter does
  // with it. The answer may be that same command, and the returned reference then keeps it for the
  // caller.
  GCommandRef Send(GCommand* command) {
    GCommandRef held(command);
    GCommandRef answer(filter_.ProcessCommand(command));
    return answer;
  }
  static std::string Kind(const GCommandRef& answer) {
    const GCommand* c = answer.Get();
    if (c && c->ClassId() == GPageEnd::kClassId) return "end";
    if (c && c->ClassId() == GCommandComposite::kClassId) {
      const auto* list = static_cast<const GCommandComposite*>(c);
      // The count is tested first, so both children exist when they are looked at. Their order
      // matters too: a graphic placed after the page end would count as "other".
      if (list->GetChildCount() == 2 && list->ChildAt(0)->ClassId() == GRectangleGraphic::kClassId &&
          list->ChildAt(1)->ClassId() == GPageEnd::kClassId) {
        return "mark";
      }
    }
    return "other";
  }

  // Declared before filter_ and so destroyed after it, because document starts give the filter
  // this object's address.
  MarkingServices services_;
  GWatermarkFilter filter_;
};

TEST_F(WatermarkFilter, ModesChooseThePages) {
  const struct {
    const char* name;
    int16_t mode;
    int16_t selected;
    std::vector<bool> media;
    std::vector<std::string> results;
  } cases[] = {
      {"every page", 0, 0, {true, true, true}, {"mark", "mark", "mark"}},
      {"first page only", 1, 0, {true, true, true}, {"mark", "end", "end"}},
      {"no watermark chosen", 2, 0, {true, true}, {"end", "end"}},
      {"an unknown mode", 7, 0, {true}, {"end"}},
      {"selection not made", 0, 1, {true, true}, {"end", "end"}},
      // A page whose start named no medium has nothing to size the font by.
      {"a page without medium", 0, 0, {true, false, true}, {"mark", "end", "mark"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one filter, and a row without marks leaves it disabled, so each row has to
    // begin with a reset.
    filter_.Reset();
    Settings s;
    s.mode = c.mode;
    s.selected = c.selected;
    const std::vector<std::string> results = Run(s, c.media);
    EXPECT_EQ(results, c.results);
    // A filter with nothing to do stands aside for the rest of the job.
    EXPECT_EQ(filter_.IsEnabled(), std::count(results.begin(), results.end(), "mark") > 0);
  }
}

TEST_F(WatermarkFilter, DescriptionAndRequests) {
  Settings s;
  // All four low style bits are set, which is expected to give the weight 700 and the italic,
  // underline and strike-out flags together.
  s.style = 0xF;
  s.points = 36;
  EXPECT_EQ(Run(s, {true}), std::vector<std::string>{"mark"});
  const GWatermarkDescription& d = filter_.Description();
  EXPECT_EQ(d.text.ToUtf8(), "DRAFT");
  EXPECT_EQ(d.textLength, 5);
  EXPECT_EQ(d.fontName.ToUtf8(), "DejaVu Sans");
  EXPECT_EQ(d.weight, 700);
  EXPECT_EQ(d.italic + d.underline + d.strikeOut, 3);
  EXPECT_EQ(d.pointSize, 36);
  EXPECT_EQ(d.value387, 5);
  // 600 dpi x 36 points / -72: the character height.
  ASSERT_EQ(services_.heights.size(), 1u);
  // The 600 is PageState()'s default resolution: 600 x 36 = 21600, and 21600 / -72 = -300.
  EXPECT_EQ(services_.heights[0], -300);
  EXPECT_EQ(services_.sizes[0].x, 5100);
  EXPECT_EQ(services_.values, std::vector<int32_t>{77});
  EXPECT_EQ(services_.value387s, std::vector<int16_t>{5});
  EXPECT_EQ(services_.texts, std::vector<std::string>{"DRAFT"});
  // The one font made for the page has been given back by the time the document ends.
  EXPECT_EQ(services_.released, 1);
}

// Failure is tried one stage at a time: first a font but no graphic, then no font at all. Either
// way the page end must come through alone.
TEST_F(WatermarkFilter, ServicesThatMakeNothingLeavePagesAlone) {
  services_.makeGraphic = false;
  EXPECT_EQ(Run(Settings{}, {true, true}), (std::vector<std::string>{"end", "end"}));
  // Each of the two pages got a font before its graphic was refused, and each font must still be
  // released.
  EXPECT_EQ(services_.released, 2);
  services_.makeFont = false;
  filter_.Reset();
  EXPECT_EQ(Run(Settings{}, {true}), std::vector<std::string>{"end"});
  // Still the two requests of the first run: without a font the filter does not go on to ask for a
  // graphic.
  EXPECT_EQ(services_.texts.size(), 2u);
  // Without services the filter switches itself off for the job.
  filter_.Reset();
  Send(new GDocumentStart(u"doc", u"out", nullptr, DocumentState(Settings{}), 0));
  EXPECT_FALSE(filter_.IsEnabled());
}

TEST_F(WatermarkFilter, Colours) {
  // A channel switched on becomes 255 and the others take the grey, so 128 with red and green
  // gives 255, 255, 128. With all three on, or none, every channel is the grey. At grey 255 a lone
  // red would be plain white, and the other two channels are expected at 232 instead.
  const struct {
    int16_t grey;
    bool red, green, blue;
    uint8_t r, g, b;
  } cases[] = {
      {255, true, false, false, 255, 232, 232}, {255, false, false, false, 255, 255, 255},
      {128, true, true, false, 255, 255, 128},  {128, false, true, false, 128, 255, 128},
      {128, false, true, true, 128, 255, 255},  {128, false, false, true, 128, 128, 255},
      {128, true, false, true, 255, 128, 255},  {100, true, true, true, 100, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.grey << c.red << c.green << c.blue);
    const GRGBColor colour = filter_.ComputeWatermarkColor(c.grey, c.red, c.green, c.blue);
    EXPECT_EQ(colour.GetRed(), c.r);
    EXPECT_EQ(colour.GetGreen(), c.g);
    EXPECT_EQ(colour.GetBlue(), c.b);
  }
  // A job printing all text black prints its watermark grey.
  auto* job = new GAttributeComposite(364);
  job->Add(new GValueAttribute(1, 585));
  services_.settings->Add(job);
  // The attribute must be in the settings before the job begins; the assertion that follows makes
  // sure the job really counts as black-text.
  services_.BeginJob();
  ASSERT_TRUE(services_.IsTextBlack());
  Settings s;
  // Blue alone at grey 128 would otherwise give 128, 128, 255, so a blue of 128 below can only
  // come from the black-text rule.
  s.blue = true;
  s.red = false;
  Run(s, {true});
  ASSERT_EQ(services_.colours.size(), 1u);
  EXPECT_EQ(services_.colours[0].GetRed(), 128);
  EXPECT_EQ(services_.colours[0].GetBlue(), 128);
}

TEST_F(WatermarkFilter, AnAbortDropsWhatIsPendingAndPasses) {
  Send(new GDocumentStart(u"doc", u"out", &services_, DocumentState(Settings{}), 0));
  Send(PageStart(true));
  GCommandRef abort = Send(new GJobAbort(0));
  ASSERT_TRUE(abort.Get());
  EXPECT_EQ(abort->ClassId(), GJobAbort::kClassId);
  // A page end after the abort has no medium left from the aborted page.
  EXPECT_EQ(Kind(Send(new GPageEnd(0))), "end");
  // The next document starts afresh.
  filter_.Reset();
  EXPECT_EQ(Run(Settings{}, {true}), std::vector<std::string>{"mark"});
  // Only the new document's page is counted, not the one begun before the abort.
  EXPECT_EQ(filter_.GetPageCount(), 1u);
}

// A command of class 711, which no page start is.
class Class711 : public GPageStart {
 public:
  using GPageStart::GPageStart;
  // Still a GPageStart by inheritance, so only a check of the class id tells it apart.
  RWClassID ClassId() const override { return 711; }
};

TEST_F(WatermarkFilter, OnlyRealPageStartsCount) {
  Settings firstOnly;
  // With only the first page marked, a wrongly counted 711 would make the real page the second one
  // and leave it unmarked.
  firstOnly.mode = 1;
  Send(new GDocumentStart(u"doc", u"out", &services_, DocumentState(firstOnly), 0));
  Send(new Class711(PageState(true), 0));
  EXPECT_EQ(filter_.GetPageCount(), 0u);
  Send(PageStart(true));
  EXPECT_EQ(filter_.GetPageCount(), 1u);
  EXPECT_EQ(Kind(Send(new GPageEnd(0))), "mark");
}

TEST_F(WatermarkFilter, StoredFormIsThePeripheralAndAVersion) {
  // The persistence tests leave this class's round trip to this row.
  EXPECT_EQ(zktest::RowsKeptIn("jobstream/watermark"), std::set<std::string>{"GWatermarkFilter"});
  zktest::ExpectRoundTrip(GWatermarkFilter(RWCString("watermark"), nullptr, nullptr, 0));
  // What a job set is not stored: a restored filter starts off.
  Send(new GDocumentStart(u"doc", u"out", &services_, DocumentState(Settings{}), 0));
  // Gives the filter a mode and a counted page, so the checks on the copy would fail if either
  // were stored.
  Send(PageStart(true));
  const std::string bytes = zktest::Save(filter_, zktest::StoredForm::kFile);
  std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, zktest::StoredForm::kFile));
  auto* copy = dynamic_cast<GWatermarkFilter*>(restored.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetMode(), GWatermarkFilter::kOff);
  EXPECT_EQ(copy->GetPageCount(), 0u);
  EXPECT_FALSE(copy->IsActive());
}

}  // namespace wmfilter_test
}  // namespace
