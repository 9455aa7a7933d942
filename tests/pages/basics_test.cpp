// The Basics page's adaptors and the Configure page's scaling option:
// orientation with its rotated forms and the binding edge it carries
// along, copies within their range, and the paper that large-paper
// scaling leaves behind.
#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "pages/basics.h"
#include "paperfixture.h"

using namespace zktest;

namespace {

// The paper sheet with a device resolution, the copies range and the
// Basics settings; with180 adds the rotated media of Letter.
struct BasicsSheet : PaperSheet {
  explicit BasicsSheet(bool with180 = true) {
    auto* resolutions = new GAttributeComposite(206);
    auto* entry = new GAttributeComposite(0);
    entry->Add(new GValueAttribute(600, 323));
    entry->Add(new GValueAttribute(600, 324));
    resolutions->Add(entry);
    configuration->Add(resolutions);
    configuration->Add(new GRangeAttribute(1, 999, 1, 1, 199));
    if (with180) {
      auto* pool = dynamic_cast<GMediaPool*>(configuration->FindByKey(189));
      for (int32_t orientation : {180, 270}) {
        const bool turned = orientation == 270;
        const GShortPoint size(turned ? 6600 : 5100, turned ? 5100 : 6600);
        pool->Add(new GMedia("Letter", size, size, GShortPoint(0, 0), orientation, kLetter, 600, 600));
      }
    }
    MPersistentObject* settings = session->GetDocumentSettings();
    for (auto [key, value] : {std::pair<uint32_t, int16_t>{253, 0}, {291, 1}, {710, 0}, {915, 1}}) {
      settings->Add(new GValueAttribute(value, key));
    }
  }
};

TEST(PagesBasics, OrientationFollowsTheMediumAtHalfATurn) {
  BasicsSheet with180;
  BasicsSheet without180(false);
  GOrientationFeature turned(with180.session.get()), plain(without180.session.get());
  for (int16_t orientation : {0, 90, 180, 270}) {
    EXPECT_EQ(turned.HasMediumAt(orientation), 1) << orientation;
    EXPECT_EQ(plain.HasMediumAt(orientation), orientation == 0 || orientation == 90 ? 1 : 0) << orientation;
  }
  // A paper the pool does not know has no medium at any orientation.
  with180.Set(260, kPostcard + 100);
  EXPECT_EQ(turned.HasMediumAt(0), 0);
}

// Moving between the portrait pair (0, 180) and the landscape pair (90,
// 270) drops the rotation and swaps the binding edges; turning alone keeps
// them.
TEST(PagesBasics, OrientationChangesCarryTheBindingEdge) {
  struct Case {
    int16_t from, to, duplexBefore;
    int16_t stored, duplexAfter;
  } cases[] = {
      {0, 90, 1, 90, 2},    {90, 0, 2, 0, 1},     {0, 270, 2, 270, 1},  {0, 180, 1, 180, 1},
      {90, 270, 2, 270, 2}, {270, 90, 1, 90, 1},  {270, 180, 1, 0, 2},  {180, 270, 2, 90, 1},
      {180, 90, 1, 90, 2},  {0, 90, 0, 90, 0},    {90, 90, 1, 90, 1},
  };
  for (const Case& c : cases) {
    BasicsSheet sheet;
    sheet.Set(265, c.from);
    sheet.Set(253, c.duplexBefore);
    sheet.NewAction();
    GOrientationFeature feature(sheet.session.get());
    feature.SetValue(c.to);
    EXPECT_EQ(sheet.Value(265), c.stored) << c.from << " to " << c.to;
    EXPECT_EQ(sheet.Value(253), c.duplexAfter) << c.from << " to " << c.to;
    EXPECT_EQ(feature.WasChanged(), c.stored != c.from ? 1 : 0) << c.from << " to " << c.to;
  }
}

}  // namespace
