// The Huewise filter: what each mode attaches to drawing commands and page
// starts, for a printer that allows the values and one that does not; the
// values read once a document; clones; the stored form.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/colorattr.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "filters/huefiltr.h"
#include "jobstream/bitmap.h"
#include "jobstream/bundle.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/textgfx.h"
#include "stubjob.h"
#include "support/roundtrip.h"

namespace {
namespace huewise_test {

// A job whose printer's colour class is what the test says.
class ColourJob : public zktest::StubJob {
 public:
  explicit ColourJob(int32_t colourClass) : colourClass_(colourClass) {}
  // Print varies this between cases: with 0 and 1 the filter attaches its values, with 2 it
  // attaches nothing.
  int32_t GetCachedValue339() override { return colourClass_; }

 private:
  int32_t colourClass_;
};

// Text runs reach a filter as their strings: a text graphic is a
// composite, walked child by child.
GCommand* Text() {
  auto* text = new GTextStringGraphic;
  text->AdoptState(new GGraphicBundle);
  return text;
}
GCommand* Polygon() { return new GRectangleGraphic(GRect(0, 0, 5, 5), new GGraphicBundle); }
GCommand* Image() { return new GRasterGraphic(GBitmap(), new GGraphicBundle, GRect(), GRect(), GBitmap()); }

// Halftone and colour map the command's state holds, as "ht/cm"; "-" for
// none.
std::string Attached(const GCommand* command) {
  // A command may have no state at all, so the lambda checks for null before it searches.
  const GState* state = command->GetState();
  auto value = [state](RWClassID id) {
    // The cast gives null both when the state has no such attribute and when the one found is of
    // another type, and both print as "-". That differs from "-1", which means an attribute is
    // present and holds -1.
    const auto* a = state ? dynamic_cast<const GColorAttribute*>(state->FindByClassId(id)) : nullptr;
    return a ? std::to_string(a->GetSettingValue()) : std::string("-");
  };
  return value(GHalftone::kClassId) + "/" + value(GColorMap::kClassId);
}

// What one run of Print saw, kept as text so that a failed comparison shows the values themselves.
struct Outcome {
  std::vector<std::string> drawing;  // text, polygon, image
  std::string page;                  // the enhanced attribute of the page start, "-" for none
  bool enabled = true;
};

// Runs one small document through a new filter. The document start must go first, since the filter
// takes its values from that command's state; a null huewise leaves the state without them. A
// preset replaces the text command only, so the polygon and the image are always fresh.
Outcome Print(int32_t mode, int32_t colourClass, GAttribute* huewise, GCommand* preset = nullptr) {
  ColourJob job(colourClass);
  GHuewiseFilter filter("Huewise", nullptr, nullptr, 0, mode);
  auto* document = new GState(246);
  if (huewise) document->Add(huewise);
  GCommandRef start(new GDocumentStart(u"doc", u"out", &job, document, 0));
  // The temporary reference takes what ProcessCommand returns and drops it at the end of the
  // statement, while start keeps the command itself alive.
  GCommandRef(filter.ProcessCommand(start.Get()));
  Outcome outcome;
  outcome.enabled = filter.IsEnabled();
  GCommandRef page(new GPageStart(new GState(256), 0));
  GCommandRef(filter.ProcessCommand(page.Get()));
  const auto* enhanced =
      dynamic_cast<const GHuewiseEnhancedAttribute*>(page->GetState()->FindByClassId(GHuewiseEnhancedAttribute::kClassId));
  outcome.page = "-";
  if (enhanced) {
    outcome.page.clear();
    for (int type = 0; type < 4; ++type) {
      // Types 0 and 1 have three values each, types 2 and 3 one each, eight in all. An attribute
      // built from 1 to 8 prints as "1,3,5,2,4,6,7,8": type 0 gives 1,3,5, type 1 gives 2,4,6,
      // then come 7 and 8.
      for (int p = 0; p < (type < 2 ? 3 : 1); ++p) {
        uint8_t v = 0;
        enhanced->GetEnhancedValue(p, type, v);
        outcome.page += std::to_string(v) + (type == 3 ? "" : ",");
      }
    }
    EXPECT_EQ(enhanced->GetKey(), 295u);
  }
  for (GCommand* drawing : {preset ? preset : Text(), Polygon(), Image()}) {
    // Taken before the filter runs, so the command still exists when Attached reads it, after the
    // returned reference has gone. Attached looks at the command passed in, so the values must
    // land on that very object.
    GCommandRef held(drawing);
    GCommandRef(filter.ProcessCommand(drawing));
    outcome.drawing.push_back(Attached(drawing));
  }
  return outcome;
}

using Strings = std::vector<std::string>;

TEST(HuewiseFilter, ModesAttachTheDocumentsChoices) {
  // The numbers after 295 come in pairs, colour map before halftone, for text, polygon and image.
  // Attached prints the halftone first, so 15, 40 is expected as "40/15". Being a lambda, it gives
  // every case an attribute of its own to put into its document state.
  auto rows = [] { return new GHuewiseAttribute(295, 15, 40, 21, 50, 31, 62); };
  auto enhanced = [] { return new GHuewiseEnhancedAttribute(295, 1, 2, 3, 4, 5, 6, 7, 8); };
  // Values 3 and 4 differ from the document's 40 and 15, so an overwritten attribute would show up
  // as "40/15" in place of "3/4".
  auto presetText = [] {
    GCommand* text = Text();
    text->GetState()->Add(new GHalftone(3, 0));
    text->GetState()->Add(new GColorMap(4, 0));
    return text;
  };
  struct Case {
    const char* name;
    int32_t mode;
    int32_t colourClass;
    GAttribute* huewise;
    GCommand* preset;
    Strings drawing;
    std::string page;
    bool enabled;
  } cases[] = {
      {"per object: each kind its halftone and colour map", 1, 1, rows(), nullptr, {"40/15", "50/21", "62/31"}, "-", true},
      {"a printer of colour class 0 reads them too", 1, 0, rows(), nullptr, {"40/15", "50/21", "62/31"}, "-", true},
      {"attributes already there stay", 1, 1, rows(), presetText(), {"3/4", "50/21", "62/31"}, "-", true},
      {"no attribute 295: -1 in both", 1, 1, nullptr, nullptr, {"-1/-1", "-1/-1", "-1/-1"}, "-", true},
      {"per page: one enhanced attribute a page start", 3, 1, enhanced(), nullptr, {"-/-", "-/-", "-/-"},
       "1,3,5,2,4,6,7,8", true},
      {"a printer of another colour class: nothing attached", 1, 2, rows(), nullptr, {"-/-", "-/-", "-/-"}, "-", true},
      {"off: the document start passes and the filter is off", 0, 1, rows(), nullptr, {"-/-", "-/-", "-/-"}, "-",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's raw pointers go to Print once only, as Print hands them to a document state and
    // to a reference.
    const Outcome outcome = Print(c.mode, c.colourClass, c.huewise, c.preset);
    EXPECT_EQ(outcome.drawing, c.drawing);
    EXPECT_EQ(outcome.page, c.page);
    EXPECT_EQ(outcome.enabled, c.enabled);
  }
}

TEST(HuewiseFilter, ValuesAreReadOnceADocumentAndClonesKeepThem) {
  ColourJob job(1);
  GHuewiseFilter filter("Huewise", nullptr, nullptr, 0, GHuewiseFilter::kPerObject);
  auto* document = new GState(246);
  auto* huewise = new GHuewiseAttribute(295, 15, 40, 21, 50, 31, 62);
  document->Add(huewise);
  GCommandRef start(new GDocumentStart(u"doc", u"out", &job, document, 0));
  GCommandRef(filter.ProcessCommand(start.Get()));
  EXPECT_TRUE(filter.IsLoaded());
  // A second read within the document changes nothing.
  huewise->SetValue(0, 1, 99);
  // The attribute now holds 99 as its text halftone, yet 40 is still expected: while the filter is
  // loaded, this call leaves its values alone.
  filter.LoadColorSettings(document);
  EXPECT_EQ(filter.HalftoneOf(GHuewiseFilter::kText), 40);

  // Cloned after the load and before the document end, so the clone has the values without seeing
  // a document start itself.
  std::unique_ptr<GHuewiseFilter> clone(static_cast<GHuewiseFilter*>(filter.Clone()));
  EXPECT_EQ(clone->GetMode(), GHuewiseFilter::kPerObject);
  EXPECT_TRUE(clone->IsLoaded());
  EXPECT_EQ(clone->ColorMapOf(GHuewiseFilter::kImage), 31);
  GCommandRef text(Text());
  GCommandRef(clone->ProcessCommand(text.Get()));
  EXPECT_EQ(Attached(text.Get()), "40/15");

  // The document end lets the next read happen.
  GCommandRef end(new GDocumentEnd);
  GCommandRef(filter.ProcessCommand(end.Get()));
  EXPECT_FALSE(filter.IsLoaded());
  // The same state is read again, and this time the 99 set earlier comes through, which shows that
  // the document end cleared the loaded mark.
  filter.LoadColorSettings(document);
  EXPECT_EQ(filter.HalftoneOf(GHuewiseFilter::kText), 99);
}

TEST(HuewiseFilter, StoredFormKeepsTheMode) {
  const int32_t mode = GHuewiseFilter::kPerPage;
  GHuewiseFilter filter("Huewise", nullptr, nullptr, 4, mode);
  zktest::ExpectRoundTrip(filter);
  // The qualified call asks the base class for its own size, so the filter's part of the stored
  // form is pinned at 6 bytes. A field added to that form changes this number.
  EXPECT_EQ(filter.ContentsSize(), filter.GPeripheral::ContentsSize() + 6);
  std::unique_ptr<RWCollectable> back(
      zktest::Restore(zktest::Save(filter, zktest::StoredForm::kFile), zktest::StoredForm::kFile));
  // A null here means the restored object is of another class; the assertion then ends the test
  // before the pointer is used.
  auto* restored = dynamic_cast<GHuewiseFilter*>(back.get());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetMode(), GHuewiseFilter::kPerPage);
  EXPECT_TRUE(filter.IsKindOf(1107) && filter.IsKindOf(760) && filter.IsKindOf(751));
}

}  // namespace huewise_test
}  // namespace
