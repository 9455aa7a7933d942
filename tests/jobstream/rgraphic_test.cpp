// The renderer's outline classes: factory entries, kinds, dispatch to
// their own handlers, the poly-line's start point (their stored forms are
// rows of the graphics round-trip table).
#include "jobstream/rgraphic.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "config/periph.h"
#include "rw/factory.h"
#include "support/roundtrip.h"

namespace {
namespace rgraphic_test {

// Names the handler each outline reached.
class HandlerLog : public GPeripheral {
 public:
  // Stays empty until a handler runs, so an outline that reaches none of them fails the
  // comparison.
  std::string last;
  uint32_t GetAlteredFeatures() override { return 0; }
  uint16_t HandleEllipse(GEllipseGraphic*) override { return Log("Ellipse"); }
  uint16_t HandlePolyLine(GPolyLineGraphic*) override { return Log("PolyLine"); }
  uint16_t HandlePolyLineTo(GPolyLineToGraphic*) override { return Log("PolyLineTo"); }
  uint16_t HandlePolyBezierTo(GPolyBezierToGraphic*) override { return Log("PolyBezierTo"); }
  uint16_t HandleTextGraphic(GTextGraphic*) override { return Log("TextGraphic"); }

 private:
  // Returns 0, which DispatchTo must pass back to its caller.
  uint16_t Log(const char* name) {
    last = name;
    return 0;
  }
};

const GShortPoint kPoints[] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};

struct OutlineCase {
  const char* name;
  RWClassID id;
  const char* handler;
  // Makes a new outline at each call, and the caller has to take it over. The points stay in
  // kPoints.
  std::function<GPointListGraphic*()> make;
};

// The ids are fixed numbers because stored streams name classes by them. Each row pairs an id with
// the one handler its class must reach.
const OutlineCase kOutlines[] = {
    {"GEllipseGraphic", 655, "Ellipse", [] { return new GEllipseGraphic(GRect(1, 2, 30, 40), 1, nullptr); }},
    {"GPolyLineGraphic", 658, "PolyLine", [] { return new GPolyLineGraphic(GPointArray(kPoints, 4), nullptr); }},
    {"GPolyLineToGraphic", 663, "PolyLineTo",
     [] { return new GPolyLineToGraphic(GPointArray(kPoints, 4), nullptr); }},
    {"GPolyBezierToGraphic", 662, "PolyBezierTo",
     [] { return new GPolyBezierToGraphic(GPointArray(kPoints, 3), nullptr); }},
};

TEST(RendererOutlines, FactoryKindsAndDispatch) {
  for (const OutlineCase& c : kOutlines) {
    SCOPED_TRACE(c.name);
    // Takes the outline over as a counted object. The factory's objects further down are held by
    // unique_ptr and deleted directly.
    GCountedPtr hold(c.make());
    auto* outline = static_cast<GPointListGraphic*>(hold.Get());
    outline->OwnData();
    EXPECT_EQ(outline->ClassId(), c.id);
    // The class's own id comes first, then three ids that all four outlines must answer to. The
    // 657 below is one that none of them may answer to.
    for (const RWClassID kind : {c.id, RWClassID{651}, RWClassID{602}, RWClassID{601}}) {
      EXPECT_TRUE(outline->IsKindOf(kind)) << kind;
    }
    EXPECT_FALSE(outline->IsKindOf(657));
    // The name and the number are separate ways into the factory, so a class missing from either
    // one is noticed.
    std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId(c.name));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ClassId(), c.id);
    std::unique_ptr<RWCollectable> byId(RWFactoryCreate(c.id));
    ASSERT_NE(byId, nullptr);
    // Made anew for each outline, so a name left by the previous case cannot pass for this one's.
    HandlerLog log;
    EXPECT_EQ(outline->DispatchTo(&log), 0);
    EXPECT_EQ(log.last, c.handler);
  }
}

TEST(RendererOutlines, PolyLineTakesItsFirstPointAsTheStart) {
  // Of the four points, (1, 2) becomes the start and three remain, so index 0 is the second point
  // given, (3, 4).
  const GPolyLineGraphic line(GPointArray(kPoints, 4), nullptr);
  EXPECT_EQ(line.GetStartPoint(), GShortPoint(1, 2));
  ASSERT_EQ(line.GetPointCount(), 3u);
  EXPECT_EQ(line.GetPoint(0), GShortPoint(3, 4));
  // With no points there is none to take as the start, and the count must stay 0 instead of
  // dropping below it.
  const GPolyLineGraphic empty(GPointArray(), nullptr);
  EXPECT_EQ(empty.GetPointCount(), 0u);
  // The continuations keep every point.
  EXPECT_EQ(GPolyLineToGraphic(GPointArray(kPoints, 4), nullptr).GetPointCount(), 4u);
}

TEST(RendererText, CompositeOfGlyphGraphics) {
  GCountedPtr hold(new GTextGraphic(nullptr));
  auto* text = static_cast<GTextGraphic*>(hold.Get());
  EXPECT_EQ(text->ClassId(), 801);
  // A text graphic answers to the ids 607, 602 and 601 as well as its own, but not to 603.
  for (const RWClassID kind : {801, 607, 602, 601, 751}) EXPECT_TRUE(text->IsKindOf(kind)) << kind;
  EXPECT_FALSE(text->IsKindOf(603));
  std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId("GTextGraphic"));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->ClassId(), 801);
  HandlerLog log;
  EXPECT_EQ(text->DispatchTo(&log), 0);
  EXPECT_EQ(log.last, "TextGraphic");
  EXPECT_EQ(text->GetChildCount(), 0u);
  // Stored once while empty and again below with two children of different classes, so both the
  // empty list and a mixed one are covered.
  zktest::ExpectRoundTrip(*text);
  text->Add(new GPolyLineGraphic(GPointArray(kPoints, 4), nullptr));
  text->Add(new GEllipseGraphic(GRect(1, 2, 30, 40), 1, nullptr));
  EXPECT_EQ(text->GetChildCount(), 2u);
  zktest::ExpectRoundTrip(*text);
  // Not equal to a plain composite with the same children.
  GGraphicComposite plain(nullptr);
  // The children equal those of the text, so only the class of the composite itself can make the
  // comparison fail.
  plain.Add(new GPolyLineGraphic(GPointArray(kPoints, 4), nullptr));
  plain.Add(new GEllipseGraphic(GRect(1, 2, 30, 40), 1, nullptr));
  EXPECT_FALSE(text->IsEqualTo(&plain));
}

}  // namespace rgraphic_test
}  // namespace
