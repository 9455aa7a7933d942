// Graphics-state attributes and display-list graphics: values, equality,
// dispatch, stored forms and the refusals of forged stored data.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/gstate.h"
#include "config/palette.h"
#include "config/valattr.h"
#include "jobstream/bitmap.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/geom.h"
#include "jobstream/graphic.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pcomp.h"
#include "jobstream/periprox.h"
#include "jobstream/pjl.h"
#include "jobstream/printer.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rgraphic.h"
#include "jobstream/raster.h"
#include "jobstream/rpaint.h"
#include "jobstream/rasterop.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/xform.h"
#include "persist/pcomposite.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"
#include "textfont.h"

namespace {
namespace graphics_test {

using zktest::RecordingPeripheral;

// Checks graphics attributes, display-list graphics and their containers, mostly by walking tables
// whose rows hold a factory lambda beside the expected result. Small builders such as this one
// return new objects, which the caller owns or passes on to a constructor or setter. The table
// tests wrap an object in a counted pointer, then compare its class, dispatch, equality, stored
// size or restored copy with the row. The scenario tests depend on earlier steps: bundles merging
// into a peripheral's state, point arrays borrowed or owned, clip lists growing, images shared
// after restoring.
GColorPaint* Red() { return new GColorPaint(new GRGBColor(255, 0, 0, 255)); }

// Builds a 2 by 2 image of 8-bit pixels with a two-colour palette. The bytes run from seed to seed
// + 7, so seeds 1 and 2 give 1..8 and 2..9: images alike in everything but their pixels, which the
// equality table needs.
GBitmap SmallImage(uint8_t seed = 1) {
  auto* pixels = new uint8_t[8];
  for (int i = 0; i < 8; ++i) pixels[i] = static_cast<uint8_t>(seed + i);
  GBitmapDescription d;
  d.ownsData = 1;
  d.data = pixels;
  d.dataSize = 8;
  d.bounds = GRect(0, 0, 2, 2);
  d.bitsPerPixel = 8;
  const GRGBColor a(1, 2, 3, 255), b(4, 5, 6, 255);
  d.palette = new GPaletteTable(std::vector<const GColor*>{&a, &b});
  return GBitmap(d);
}

// Fills every attribute family that has a setter here, plus a transform, so that a graphic
// carrying this bundle stores and restores all of them. Each call makes a new bundle, because a
// graphic takes over the one it is given and two graphics cannot share it.
GGraphicBundle* FullBundle() {
  auto* bundle = new GGraphicBundle;
  bundle->SetBrush(new GBrush(Red()));
  bundle->SetPen(new GPen(3, Red()));
  bundle->SetCap(new GCap(GCap::kRound));
  bundle->SetJoint(new GMiterJoint(4.0f));
  bundle->SetClip(new GClipToSingleRectangle(GRect(0, 0, 100, 200), 0, 1));
  bundle->SetFillMode(new GFillMode(GFillMode::kWinding));
  bundle->SetRasterOperation(new GRasterOperation(0xAA0F, GRasterOperation::kMix));
  // The transform goes in through Add and so must bring its own key; 103 is also the key the merge
  // test uses for transforms.
  bundle->Add(new GTransformAttribute(90, 5, 6, 0.5f, 2.0f, 103));
  return bundle;
}

// An open outline: first and last point differ, so a polygon built from it closes it and holds
// four points. It has static storage, so a graphic that borrows the array stays valid after the
// function that built it returns.
const GShortPoint kTriangle[] = {{0, 0}, {10, 0}, {10, 10}};

// A path inside a path, with a rectangle outside and a polygon inside. The polygon reaches beyond
// the rectangle to x = -5 and y = 20, so bounds that skipped the nested path would come out wrong.
GPathGraphic* Path() {
  auto* path = new GPathGraphic;
  path->Add(new GRectangleGraphic(GRect(0, 0, 10, 10), nullptr));
  auto* inner = new GPathGraphic;
  const GShortPoint points[] = {{-5, 2}, {3, 20}, {0, 5}};
  GPointArray held(points, 3);
  held.MakeOwned();
  inner->Add(new GPolygonGraphic(held, nullptr));
  // The list can be freed here because the polygon has built its own: the three points are open,
  // and closing them takes a new array of four that begins with the last point, (0, 5).
  held.Free();
  inner->SetClosed();
  path->Add(inner);
  return path;
}

// ------------------------------------------------------------- value types

TEST(Rectangles, IntersectionIsEmptyAsZeros) {
  EXPECT_EQ(IntersectRect(GRect(0, 0, 10, 10), GRect(5, 5, 20, 20)), GRect(5, 5, 10, 10));
  // These two share just the edge x = 10. The largest left and the smallest right are both 10, and
  // the result is the zero rectangle rather than an empty one at (10, 0, 10, 10).
  EXPECT_EQ(IntersectRect(GRect(0, 0, 10, 10), GRect(10, 0, 20, 10)), GRect());
  // Takes the larger left and top, -4 and -8, and the smaller right and bottom, -1 and -2; with
  // negative coordinates a comparison by magnitude would choose wrongly.
  EXPECT_EQ(IntersectRect(GRect(-8, -8, -1, -1), GRect(-4, -20, 30, -2)), GRect(-4, -8, -1, -2));
}

// The stored angle has to lie in [0, 360) whatever comes in. Taking off 360 again and again would
// not end for huge floats, where the subtraction no longer changes the value.
TEST(Angles, NormaliseIntoOneTurnWithoutLooping) {
  struct Case {
    float in;
    float out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // -725 leaves a remainder of -5 and becomes 355. Infinities and NaN become 0. For -1e-10, adding
  // 360 would round to exactly 360 in a float, outside the half-open range, so 0 is expected.
  const Case cases[] = {{360, 0},   {725, 5},    {-90, 270},  {-360, 0},  {-725, 355},
                        {359.5f, 359.5f}, {-720, 0}, {1e30f, std::fmod(1e30f, 360.0f)},
                        {3.4e38f, std::fmod(3.4e38f, 360.0f)}, {inf, 0}, {-inf, 0},
                        {std::nanf(""), 0}, {-1e-10f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const GAngle a(c.in);
    EXPECT_FLOAT_EQ(a.Degrees(), c.out);
    EXPECT_GE(a.Degrees(), 0.0f);
    EXPECT_LT(a.Degrees(), 360.0f);
    // Assign must follow the same rule as the constructor, hence the exact comparison between the
    // two objects instead of a tolerance.
    GAngle b;
    b.Assign(c.in);
    EXPECT_EQ(b.Degrees(), a.Degrees());
  }
  EXPECT_TRUE(std::signbit(GAngle(-0.0f).Degrees()));  // -0 is stored as given
  EXPECT_NEAR(GAngle(90).Sin(), 1.0, 1e-7);
  EXPECT_NEAR(GAngle(90).Cos(), 0.0, 1e-7);
}

// -------------------------------------------------------------- transform

TEST(Transform, ConcatenationTurnsInnerOffsetsWithTheOuterRotation) {
  // The inner offset is scaled by the outer scale, truncated, turned by the outer rotation and
  // added to the outer offset; rotations add and scales multiply. Unturned: 30 x 0.5 = 15 and 100
  // + 15 = 115, while 50 - 3 = 47. The half turn negates (30, -7) to (-30, 7), giving (70, 57) and
  // 180 + 10 = 190.
  struct Case {
    const char* what;
    GTransformAttribute outer, inner;
    int16_t rotation, x, y;
    float sx, sy;
  };
  // The quarter turn expects the same scales as the unturned row, 0.5 x 2 and 0.5 x 1: the
  // rotation moves the offset but does not swap the horizontal and vertical scale.
  const Case cases[] = {
      // -7 x 0.5 = -3.5 truncates to -3 before the turn.
      {"unturned", {0, 100, 50, 0.5f, 0.5f}, {0, 30, -7, 2.0f, 1.0f}, 0, 115, 47, 1.0f, 0.5f},
      // (15, -3) turned counter-clockwise on the page: (-3, -15).
      {"quarter turn", {90, 100, 50, 0.5f, 0.5f}, {0, 30, -7, 2.0f, 1.0f}, 90, 97, 35, 1.0f, 0.5f},
      {"half turn", {180, 100, 50, 1.0f, 1.0f}, {10, 30, -7, 1.0f, 1.0f}, 190, 70, 57, 1.0f, 1.0f},
      {"three quarters", {270, 0, 0, 1.0f, 1.0f}, {0, 30, 0, 1.0f, 1.0f}, 270, 0, 30, 1.0f, 1.0f},
      {"default outer", {}, {45, -3, 9, 0.25f, 4.0f}, 45, -3, 9, 0.25f, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GTransformAttribute t = GTransformAttribute::Concatenate(c.outer, c.inner);
    EXPECT_EQ(t.GetRotation(), c.rotation);
    EXPECT_EQ(t.GetOffset(), GShortPoint(c.x, c.y));
    EXPECT_EQ(t.GetScale(), (GScalePair{c.sx, c.sy}));
  }
}

// ------------------------------------------------- dispatch, kinds, factory

struct ClassCase {
  const char* name;
  // A factory instead of an object, so that each use gets a fresh instance with nothing left over
  // from an earlier dispatch.
  std::function<MPersistentObject*()> make;
  RWClassID id;
  std::vector<RWClassID> kinds;  // every kind besides 751
  const char* handler;           // null: dispatches nowhere
};

// The table is built on the first call and kept for the whole run. A row lists kinds from the
// class's own id up through its bases, so GNoPen carries 202, then 201 for GPen, then 754 and 753.
// GPreScaledRasterGraphic names its base's handler, since it dispatches as a raster.
const std::vector<ClassCase>& Classes() {
  static const std::vector<ClassCase> table = {
      {"GTransformAttribute", [] { return new GTransformAttribute; }, 103, {103, 753}, "HandleTransformAttribute"},
      {"GFillMode", [] { return new GFillMode; }, 102, {102, 754, 753}, "HandleFillMode"},
      {"GRasterOperation", [] { return new GRasterOperation; }, 401, {401, 754, 753}, "HandleRasterOperation"},
      {"GColorPaint", [] { return new GColorPaint; }, 152, {152, 151}, nullptr},
      {"GBrush", [] { return new GBrush; }, 251, {251, 754, 753}, "HandleBrush"},
      {"GNoBrush", [] { return new GNoBrush; }, 252, {252, 251, 754, 753}, "HandleNoBrush"},
      {"GPen", [] { return new GPen; }, 201, {201, 754, 753}, "HandlePen"},
      {"GNoPen", [] { return new GNoPen; }, 202, {202, 201, 754, 753}, "HandleNoPen"},
      {"GDashedPen", [] { return new GDashedPen; }, 203, {203, 201, 754, 753}, "HandleDashedPen"},
      {"GCap", [] { return new GCap; }, 301, {301, 754, 753}, "HandleCap"},
      {"GJoint", [] { return new GJoint; }, 351, {351, 754, 753}, "HandleJoint"},
      {"GMiterJoint", [] { return new GMiterJoint; }, 352, {352, 351, 754, 753}, "HandleMiterJoint"},
      {"GClipToPage", [] { return new GClipToPage; }, 503, {503, 756, 754, 753}, "HandleClipToPage"},
      {"GClipToPath", [] { return new GClipToPath; }, 502, {502, 756, 754, 753}, "HandleClipToPath"},
      {"GClipToSingleRectangle", [] { return new GClipToSingleRectangle; }, 504, {504, 756, 754, 753},
       "HandleClipToSingleRectangle"},
      {"GClipToRectangle", [] { return new GClipToRectangle; }, 501, {501, 756, 754, 753},
       "HandleClipToRectangle"},
      {"GGraphicBundle", [] { return new GGraphicBundle; }, 101, {101, 758, 757, 753}, nullptr},
      {"GGraphicComposite", [] { return new GGraphicComposite; }, 607, {607, 602, 601}, nullptr},
      {"GPathGraphic", [] { return new GPathGraphic; }, 603, {603, 607, 602, 601}, "HandlePath"},
      {"GRectangleGraphic", [] { return new GRectangleGraphic; }, 659, {659, 651, 602, 601}, "HandleRectangle"},
      {"GPolygonGraphic", [] { return new GPolygonGraphic; }, 657, {657, 651, 602, 601}, "HandlePolygon"},
      {"GPolyBezierGraphic", [] { return new GPolyBezierGraphic; }, 653, {653, 651, 602, 601},
       "HandlePolyBezier"},
      {"GRasterGraphic", [] { return new GRasterGraphic; }, 604, {604, 602, 601}, "HandleRaster"},
      {"GPreScaledRasterGraphic", [] { return new GPreScaledRasterGraphic; }, 609, {609, 604, 602, 601},
       "HandleRaster"},
      {"GBitmap", [] { return new GBitmap; }, 551, {551}, nullptr},
      {"GBitmapImp", [] { return new GBitmapImp; }, 552, {552}, nullptr},
      {"GRasterPaint", [] { return new GRasterPaint; }, 153, {153, 151}, nullptr},
      {"GRasterPaintImp", [] { return new GRasterPaintImp; }, 154, {154}, nullptr},
  };
  return table;
}

TEST(GraphicsClasses, IdsKindsFactoryAndDispatch) {
  // Every id here is tried on every class, so a class that claims a kind it lacks fails just as
  // one that denies a kind it has. An id that is not in this list is not compared, even when a row
  // names it, so new ids belong here as well.
  const RWClassID probe[] = {101, 102, 103, 151, 152, 201, 202, 203, 251, 252, 301, 351, 352, 401, 501,
                             502, 503, 504, 551, 552, 601, 602, 603, 604, 607, 609, 651, 653, 657, 659,
                             753, 754, 756, 757, 758};
  for (const ClassCase& c : Classes()) {
    SCOPED_TRACE(c.name);
    const GCountedPtr object(c.make());
    EXPECT_EQ(object->ClassId(), c.id);
    for (RWClassID id : probe) {
      const bool expected = std::find(c.kinds.begin(), c.kinds.end(), id) != c.kinds.end();
      EXPECT_EQ(object->IsKindOf(id), expected) << id;
    }
    EXPECT_TRUE(object->IsKindOf(751));
    // The name has to lead back to the same class id, which ties the string and numeric
    // registrations together. The factory's object belongs to the caller.
    std::unique_ptr<RWCollectable> byName(RWFactoryCreateByStringId(c.name));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ClassId(), c.id);

    RecordingPeripheral peripheral;
    // The recorder is told to answer 42 for this object. Getting 42 back shows that dispatch
    // returns the handler's own code, and not merely that the handler ran.
    peripheral.AnswerFor(object.Get(), 42);
    uint16_t code = 0;
    // Commands and attributes enter the peripheral by different calls. An object that is neither,
    // such as a paint, goes through no branch and leaves the code at 0.
    if (auto* command = AsCommand(object.Get())) {
      code = command->DispatchTo(&peripheral);
    } else if (auto* attribute = AsAttribute(object.Get())) {
      code = attribute->ApplyTo(&peripheral);
    }
    if (c.handler) {
      ASSERT_EQ(peripheral.Calls().size(), 1u);
      EXPECT_EQ(peripheral.Calls()[0].handler, c.handler);
      EXPECT_EQ(code, 42);
    } else {
      // The condition binds commands: one without a handler of its own must record no call. An
      // object that is not a command passes either way.
      EXPECT_TRUE(peripheral.Calls().empty() || !AsCommand(object.Get()));
    }
  }
  // These ids occur in the table as kinds but not as a row's own id; the factory has to answer
  // null for them instead of building something.
  for (RWClassID kind : {151, 602, 651, 756}) EXPECT_EQ(RWFactoryCreate(kind), nullptr);
}

// ------------------------------------------------ equality and stored size

struct EqualityCase {
  const char* what;
  // The test asks a about b and not the reverse, so the order matters in a row whose two classes
  // compare differently.
  std::function<MPersistentObject*()> a, b;
  bool equal;
};

// Copies the lengths into a heap array and hands it to the pen. Width, paint and key are fixed, so
// two pens from here can differ in their dashes or offset alone.
GDashedPen* Dashed(std::vector<uint16_t> dashes, int16_t offset = 2) {
  auto* array = new uint16_t[dashes.size()];
  std::copy(dashes.begin(), dashes.end(), array);
  return new GDashedPen(array, static_cast<uint32_t>(dashes.size()), 3, nullptr, offset, 160);
}

TEST(GraphicsEquality, Table) {
  // Each row varies one thing and keeps the rest alike, so a false result points at the member
  // named. In the clip row, for instance, the single rectangle gets region 0 and rule 1, the page
  // clip's own values, which leaves the class as the difference. Keys are ignored by raster
  // operations and fill modes but compared by transforms, so the key rows expect different
  // answers.
  const EqualityCase cases[] = {
      {"paints: one without colour", [] { return Red(); }, [] { return new GColorPaint; }, true},
      {"paints: red and blue", [] { return Red(); },
       [] { return new GColorPaint(new GRGBColor(0, 0, 255, 255)); }, false},
      {"brushes: paint and none", [] { return new GBrush(Red(), 1); }, [] { return new GBrush(nullptr, 1); },
       false},
      {"no-brushes hold anything", [] { return new GNoBrush(1); },
       [] {
         // A no-brush stays equal to another even when one of them holds a paint, unlike the
         // ordinary brushes in the row above.
         auto* b = new GNoBrush(1);
         b->SetPaint(Red());
         return b;
       },
       true},
      {"no-pen with a paint", [] { return new GNoPen(1); },
       [] {
         // The no-pen does not follow the no-brush here: its paint still counts, and the pair is
         // unequal.
         auto* p = new GNoPen(1);
         p->SetPaint(Red());
         return p;
       },
       false},
      {"pens: widths", [] { return new GPen(2, nullptr, 1); }, [] { return new GPen(3, nullptr, 1); }, false},
      {"dashed pens: lengths", [] { return Dashed({1, 2}); }, [] { return Dashed({1, 3}); }, false},
      {"dashed pens: offsets", [] { return Dashed({1, 2}, 0); }, [] { return Dashed({1, 2}, 1); }, false},
      {"dashed pens: same", [] { return Dashed({1, 2}); }, [] { return Dashed({1, 2}); }, true},
      {"raster operations ignore keys", [] { return new GRasterOperation(240, 0, 1); },
       [] { return new GRasterOperation(240, 0, 2); }, true},
      {"fill modes ignore keys", [] { return new GFillMode(1, 1); }, [] { return new GFillMode(1, 2); }, true},
      {"transforms compare keys", [] { return new GTransformAttribute(0, 0, 0, 1, 1, 1); },
       [] { return new GTransformAttribute(0, 0, 0, 1, 1, 2); }, false},
      {"single rectangles: bottoms", [] { return new GClipToSingleRectangle(GRect(0, 0, 5, 5), 0, 0, 177); },
       [] { return new GClipToSingleRectangle(GRect(0, 0, 5, 6), 0, 0, 177); }, false},
      {"clip classes", [] { return new GClipToPage(177); },
       [] { return new GClipToSingleRectangle(GRect(), 0, 1, 177); }, false},
      {"clip paths: one without", [] { return new GClipToPath(Path(), 0, 0, 177); },
       [] { return new GClipToPath(nullptr, 0, 0, 177); }, false},
      {"raster and pre-scaled",
       [] { return new GRasterGraphic(SmallImage(), nullptr, GRect(0, 0, 2, 2), GRect(0, 0, 4, 4), GBitmap()); },
       [] { return new GPreScaledRasterGraphic(SmallImage(), nullptr, GRect(0, 0, 2, 2), GRect(0, 0, 4, 4), GBitmap()); },
       false},
      {"bitmaps: pixels", [] { return new GBitmap(SmallImage(1)); }, [] { return new GBitmap(SmallImage(2)); },
       false},
      {"bitmap image and another class", [] { return new GBitmapImp; }, [] { return new GBitmap; }, false},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.what);
    const GCountedPtr a(c.a()), b(c.b());
    EXPECT_EQ(a->IsEqualTo(b.Get()), c.equal);
    // An object must equal itself in every row, including those whose pair is unequal.
    EXPECT_TRUE(a->IsEqualTo(a.Get()));
  }
}

// Stored sizes from the fields' widths: the persistable part is 12 bytes,
// an attribute 20, a keyed attribute 24; the nil object takes 10.
// A pre-scaled graphic is finer than its destination only by one whole
// factor both ways (the back ends then send its own pixels); every other
// graphic, a band above all, is taken as it is.
TEST(RasterFineness, OneWholeFactorBothWaysOfAPreScaledGraphic) {
  struct Case {
    const char* what;
    bool preScaled;
    GRect source, destination;
    int32_t fineness;
  };
  // The factor is source size over destination size, taken each way. 8 x 6 onto 4 x 3 gives 2 and
  // 2, hence 2; onto 4 x 6 it gives 2 and 1, and onto 3 x 3 the width does not divide. Both of
  // those fall back to 1, as does enlarging.
  const Case cases[] = {
      {"one to one", true, GRect(0, 0, 8, 6), GRect(10, 10, 18, 16), 1},
      {"twice", true, GRect(0, 0, 8, 6), GRect(10, 10, 14, 13), 2},
      {"three times", true, GRect(0, 0, 9, 6), GRect(10, 10, 13, 12), 3},
      {"twice one way only", true, GRect(0, 0, 8, 6), GRect(10, 10, 14, 16), 1},
      {"not a whole factor", true, GRect(0, 0, 8, 6), GRect(10, 10, 13, 13), 1},
      {"shrunk the other way", true, GRect(0, 0, 4, 3), GRect(10, 10, 18, 16), 1},
      {"an image the back end scales", false, GRect(0, 0, 8, 6), GRect(10, 10, 14, 13), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GCountedPtr g(c.preScaled ? new GPreScaledRasterGraphic(SmallImage(), nullptr, c.source, c.destination,
                                                                  GBitmap())
                                    : new GRasterGraphic(SmallImage(), nullptr, c.source, c.destination, GBitmap()));
    // The cast to the base class serves both kinds of row, because a pre-scaled graphic is also a
    // raster graphic.
    EXPECT_EQ(static_cast<const GRasterGraphic*>(g.Get())->Fineness(), c.fineness);
  }
}

// Pins the byte counts that the stored form depends on; a field added, dropped or widened shows up
// here as a changed sum.
TEST(GraphicsStoredSize, OwnPartsHaveTheirWidths) {
  struct Case {
    const char* what;
    std::function<MPersistentObject*()> make;
    uint32_t size;
  };
  // Each sum starts with the base part and adds the class's own fields, then any nil object. The
  // dashed pen of 3 is 24 + 6 + 10 for a pen without paint, 10 for its own fields and 3 x 2 for
  // the lengths. With a null array no lengths are added, although a count of 5 was passed.
  const Case cases[] = {
      {"GTransformAttribute", [] { return new GTransformAttribute; }, 20 + 18},
      {"GRasterOperation", [] { return new GRasterOperation; }, 24 + 10},
      {"GFillMode", [] { return new GFillMode; }, 24 + 8},
      {"GColorPaint without colour", [] { return new GColorPaint; }, 12 + 4 + 4 + 10},
      {"GBrush without paint", [] { return new GBrush; }, 24 + 4 + 10},
      {"GNoBrush", [] { return new GNoBrush; }, 24 + 4 + 10 + 4},
      {"GPen without paint", [] { return new GPen; }, 24 + 6 + 10},
      {"GNoPen", [] { return new GNoPen; }, 24 + 6 + 10 + 4},
      {"GDashedPen of 3", [] { return Dashed({1, 2, 3}); }, 24 + 6 + 10 + 10 + 6},
      {"GDashedPen without array",
       [] { return new GDashedPen(nullptr, 5, 1, nullptr, 0); }, 24 + 6 + 10 + 10},
      {"GCap", [] { return new GCap; }, 24 + 8},
      {"GJoint", [] { return new GJoint; }, 24 + 8},
      {"GMiterJoint", [] { return new GMiterJoint(2.0f); }, 24 + 8 + 8},
      {"GClipToPage", [] { return new GClipToPage; }, 24 + 12 + 4},
      {"GClipToPath without path", [] { return new GClipToPath; }, 24 + 12 + 4 + 10},
      {"GClipToSingleRectangle", [] { return new GClipToSingleRectangle; }, 24 + 12 + 12},
      {"GClipToRectangle of 1", [] { return new GClipToRectangle(GRect(1, 2, 3, 4), 0, 0); }, 24 + 12 + 8 + 8},
      {"GBitmap without image", [] { return new GBitmap; }, 12 + 4 + 10},
      {"GBitmapImp without data", [] { return new GBitmapImp; }, 12 + 81 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GCountedPtr object(c.make());
    EXPECT_EQ(object->ContentsSize(), c.size);
  }
  // A point list: the graphic part, then 36 bytes and 4 a point.
  GPolygonGraphic empty(GPointArray(), nullptr);
  GPolygonGraphic triangle(GPointArray(kTriangle, 3), nullptr);
  // Subtracting the empty polygon removes everything the two have in common and leaves the points:
  // 4 x 4 = 16 bytes.
  EXPECT_EQ(triangle.ContentsSize() - empty.ContentsSize(), 4u * 4);  // closed: 4 points
}

// ------------------------------------------------------------- round trips

GAdvanceArray* Advances(const std::vector<int16_t>& values) {
  GAdvanceArray* array = GAdvanceArray::NewZeroed(static_cast<uint32_t>(values.size()));
  for (uint32_t i = 0; i < values.size(); ++i) array->Set(i, values[i]);
  return array;
}

// Puts bundles on both the composite and its child and nests a path two deep, so that restoring
// has to rebuild state and children at several levels.
MPersistentObject* Composite() {
  auto* c = new GGraphicComposite(FullBundle());
  c->Add(new GRectangleGraphic(GRect(1, 2, 3, 4), FullBundle()));
  c->Add(Path());
  return c;
}


// The name labels the row and becomes part of the test's name; the class itself is taken from the
// object that make returns.
struct RoundTripCase {
  const char* name;
  std::function<MPersistentObject*()> make;
};

// The values lean towards the edges of their fields and away from defaults, such as a width of -7,
// a dash of 65535 and a rotation of -90, so that a lost sign or a skipped field changes the
// restored object. Rows without a paint, image or record cover the null members.
const RoundTripCase kRoundTrips[] = {
    {"GTransformAttribute", [] { return new GTransformAttribute(-90, -3, 7, 0.5f, 1.25f, 103); }},
    {"GRasterOperation", [] { return new GRasterOperation(0xA0F0, 1, 183); }},
    {"GFillMode", [] { return new GFillMode(0, 182); }},
    {"GColorPaint", [] { return Red(); }},
    {"GColorPaint without colour", [] { return new GColorPaint; }},
    {"GBrush", [] { return new GBrush(Red(), 154); }},
    {"GNoBrush", [] { return new GNoBrush(154); }},
    {"GPen", [] { return new GPen(-7, Red(), 160); }},
    {"GNoPen", [] { return new GNoPen(160); }},
    {"GDashedPen", [] { return Dashed({4, 0, 65535}); }},
    {"GCap", [] { return new GCap(GCap::kButt, 166); }},
    {"GJoint", [] { return new GJoint(GJoint::kBevel, 172); }},
    {"GMiterJoint", [] { return new GMiterJoint(10.5f, 172); }},
    {"GClipToPage", [] { return new GClipToPage(177); }},
    {"GClipToPath", [] { return new GClipToPath(Path(), 1, 0, 177); }},
    {"GClipToSingleRectangle", [] { return new GClipToSingleRectangle(GRect(-1, -2, 30, 40), 0, 1, 177); }},
    {"GClipToRectangle",
     [] {
       auto* clip = new GClipToRectangle(GRect(0, 0, 10, 10), 0, 0, 177);
       // Adds 69 rectangles to the first one. The list grows in steps of 64, from 1 to 65 to 129,
       // so these 70 need two growths and leave spare capacity that must not be taken for content.
       for (int16_t i = 1; i < 70; ++i) clip->MutableRectangles().Append(GRect(i, i, i + 5, i + 6));
       return clip;
     }},
    {"empty GClipToRectangle", [] { return new GClipToRectangle; }},
    {"GGraphicBundle", [] { return FullBundle(); }},
    {"GGraphicComposite", Composite},
    {"GPathGraphic", [] { return Path(); }},
    {"GRectangleGraphic", [] { return new GRectangleGraphic(GRect(5, 6, 20, 30), FullBundle()); }},
    {"GPolygonGraphic",
     [] {
       auto* p = new GPolygonGraphic(GPointArray(kTriangle, 3), FullBundle());
       p->OwnData();
       // End point and corner size are given values other than zero, as a restored polygon that
       // left them out would otherwise look the same.
       p->SetEndPoint({7, 8});
       p->SetCornerSize({2, 3});
       return p;
     }},
    {"GPolyBezierGraphic",
     [] {
       const GShortPoint points[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
       auto* p = new GPolyBezierGraphic(GPointArray(points, 4), nullptr);
       // The points live in this lambda's frame, so the graphic needs its own array before the
       // lambda returns.
       p->OwnData();
       return p;
     }},
    {"GRasterGraphic",
     [] {
       const GBitmap image = SmallImage();
       // One image serves as both bitmap and mask, which makes the second reference to it part of
       // what is stored.
       return new GRasterGraphic(image, FullBundle(), GRect(0, 0, 2, 2), GRect(10, 10, 30, 30), image);
     }},
    {"GPreScaledRasterGraphic",
     [] {
       return new GPreScaledRasterGraphic(SmallImage(), nullptr, GRect(0, 0, 2, 2), GRect(0, 0, 2, 2),
                                          GBitmap());
     }},
    {"GBitmap", [] { return new GBitmap(SmallImage()); }},
    {"GRasterPaint", [] { return new GRasterPaint(GBitmap(SmallImage()), true, false, 154); }},
    {"GRasterPaint without record", [] { return new GRasterPaint; }},
    {"GRasterPaintImp", [] { return new GRasterPaintImp(GBitmap(SmallImage())); }},
    {"GBitmap without image", [] { return new GBitmap; }},
    {"GBitmapImp", [] { return new GBitmapImp(*SmallImage().GetImp()); }},
    // The nodes of the peripheral tree (their members compare by owner, so
    // the rows hold none; the composite tests restore trees with members).
    {"GPeripheralComposite",
     [] {
       auto* composite = new GPeripheralComposite(7);
       composite->GetOwnCurrentState()->Add(new GValueAttribute(4, 11));
       return composite;
     }},
    {"GPrinter",
     [] {
       auto* printer = new GPrinter(4);
       printer->SetPrinterMode(1);
       return printer;
     }},
    {"GPJL", [] { return new GPJL(106); }},
    {"GPeripheralProxy", [] { return new GPeripheralProxy(u"nothing.so", 4, 2); }},
    {"GTextString of bytes",
     [] {
       // Static, so the bytes outlast the lambda. The values 0x80 and 0xFF would change if they
       // were ever widened as signed characters.
       static const uint8_t bytes[] = {0x41, 0x80, 0xFF};
       return new GTextString(GCodeBuffer(bytes, 3), 3, GTextString::kBytes, 4);
     }},
    {"GTextString of 16-bit codes",
     [] {
       // The 16-bit counterpart: 0x3042 has two different bytes, so a swapped byte order shows,
       // and 0xFFFF is the largest unit.
       static const uint16_t units[] = {0x41, 0x3042, 0xFFFF};
       return new GTextString(GCodeBuffer(units, 3), 3, GTextString::kUnits16, 16);
     }},
    {"empty GTextString", [] { return new GTextString; }},
    {"GTextEscapements", [] { return new GTextEscapements(GAngle(30), Advances({10, -3, 7})); }},
    {"GTextEscapements without steps", [] { return new GTextEscapements(nullptr, nullptr, 4); }},
    {"GTextStringGraphic",
     [] {
       static const uint8_t bytes[] = {0x82, 0xA0, 0x41, 0x20};
       GTextExtraSpacing extra;
       extra.active = 1;
       extra.breakExtra = 4;
       return new GTextStringGraphic(new zktest::TextFont(1, 0x20, 45), 17, bytes, nullptr, 1, 4,
                                     GShortPoint{-5, 300}, &extra, FullBundle());
     }},
    {"empty GTextStringGraphic", [] { return new GTextStringGraphic; }},
    {"GEllipseGraphic", [] { return new GEllipseGraphic(GRect(1, 2, 30, 40), 1, FullBundle()); }},
    {"GPolyLineGraphic",
     [] {
       auto* p = new GPolyLineGraphic(GPointArray(kTriangle, 3), nullptr);
       p->OwnData();
       return p;
     }},
    {"GPolyLineToGraphic",
     [] {
       auto* p = new GPolyLineToGraphic(GPointArray(kTriangle, 3), nullptr);
       p->OwnData();
       return p;
     }},
    {"GPolyBezierToGraphic",
     [] {
       const GShortPoint points[] = {{1, 1}, {2, 2}, {3, 3}};
       auto* p = new GPolyBezierToGraphic(GPointArray(points, 3), nullptr);
       // As with the Bezier above, the local array ends with the lambda and the graphic must hold
       // a copy by then.
       p->OwnData();
       return p;
     }},
    {"GTextGraphic",
     [] {
       auto* text = new GTextGraphic(FullBundle());
       auto* glyph = new GPolyLineGraphic(GPointArray(kTriangle, 3), nullptr);
       glyph->OwnData();
       // The text graphic takes the glyph outline as a child, so its round trip covers a child
       // graphic as well as a bundle.
       text->Add(glyph);
       return text;
     }},
};

// The classes the persistence tests expect to find here have their rows.
TEST(GraphicsRoundTripRows, CoverTheClassesListedForThisFolder) {
  std::set<std::string> names;
  for (const RoundTripCase& c : kRoundTrips) {
    const GCountedPtr object(c.make());
    // Collects the class of the object actually built, not the row's label, so a row called "empty
    // GTextString" counts for GTextString and a mislabelled row cannot hide a gap.
    names.insert(RWClassIdToStringId(object->ClassId()).Std());
  }
  // Checks one direction: every listed class needs a row here, while a row for a class that is not
  // listed is accepted.
  for (const std::string& name : zktest::RowsKeptIn("jobstream")) {
    EXPECT_TRUE(names.count(name)) << name << " is listed for this folder but has no row";
  }
}

class GraphicsRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(GraphicsRoundTrip, EveryForm) {
  const GCountedPtr object(GetParam().make());
  zktest::ExpectRoundTrip(*object.Get());
}

INSTANTIATE_TEST_SUITE_P(Classes, GraphicsRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           // Test names may hold letters, digits and underscores, so "GPen without
                           // paint" would become GPen_without_paint. Two rows must not end up with
                           // the same name after this, because the names within a suite have to be
                           // unique.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // The cast matters where char is signed: isalnum is undefined for
                             // negative values other than EOF.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace graphics_test
}  // namespace

namespace {
namespace graphics_test {

// ------------------------------------------------------------------ bundle

TEST(Bundle, SettersKeysAndTakers) {
  // The 99 passed in does not become the key; the bundle reports 244, the key under which the
  // merge test finds the peripheral's state.
  GGraphicBundle bundle(99);
  EXPECT_EQ(bundle.GetKey(), 244u);
  EXPECT_EQ(bundle.GetPen(), nullptr);
  EXPECT_EQ(bundle.TakePen(), nullptr);
  // Built with key 0 and its pending flag cleared, so that the checks below can tell what the
  // bundle itself changes. The raw pointer stays usable because the bundle keeps this very pen.
  auto* pen = new GPen(2, nullptr, 0);
  pen->SetPending(0);
  bundle.SetPen(pen);
  EXPECT_EQ(pen->GetKey(), 160u);
  // Keeping the held pen also keeps its pending flag down, which is what lets an equal attribute
  // be merged without being sent again.
  bundle.SetPen(new GPen(2, nullptr, 0));  // equal: the new one goes
  EXPECT_EQ(bundle.GetPen(), pen);
  EXPECT_FALSE(pen->IsPending());
  bundle.SetBrush(new GBrush(Red()));
  bundle.SetBrush(new GNoBrush);  // same family: replaces
  ASSERT_NE(bundle.GetBrush(), nullptr);
  EXPECT_EQ(bundle.GetBrush()->ClassId(), GNoBrush::kClassId);
  bundle.SetClip(new GClipToPath(Path(), 0, 0, 0));
  ASSERT_NE(bundle.GetClip(), nullptr);
  EXPECT_EQ(bundle.GetClip()->GetKey(), 177u);
  // Something of another kind under a family's key is not that family.
  bundle.Add(new GFillMode(1, 160));
  // Removal hands the pen to the caller, who must delete it. Once it is gone, a getter that went
  // by key 160 alone could take the fill mode for a pen, so GetPen has to look at the class too.
  const std::unique_ptr<MPersistentObject> removed(bundle.RemoveByClassId(GPen::kClassId));
  EXPECT_EQ(bundle.GetPen(), nullptr);
  // Taking passes ownership out and empties the slot, so the bundle's destructor does not delete
  // the brush a second time.
  std::unique_ptr<GBrush> taken(bundle.TakeBrush());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(bundle.GetBrush(), nullptr);
}

// Merging bundles into a peripheral's graphics state and applying what is
// pending, in child order, with a pending transform first.
TEST(Bundle, MergeAndPendingApplyOrder) {
  RecordingPeripheral peripheral;
  peripheral.GetCurrentState()->Add(new GGraphicBundle);  // the peripheral's 244 state

  // Wraps the bundle in a small rectangle and processes it as a command. The rectangle's own
  // handler therefore ends each recorded list, after whatever attributes were pending.
  auto send = [&](GGraphicBundle* bundle) {
    GCommandRef held(new GRectangleGraphic(GRect(0, 0, 1, 1), bundle));
    GCommandRef result(peripheral.ProcessCommand(held.Get()));
    EXPECT_EQ(result.Get(), held.Get());
  };
  // Returns the handler names so far and clears the record, so each expectation covers one send.
  auto handlers = [&] {
    std::vector<std::string> names;
    for (const auto& call : peripheral.Calls()) names.push_back(call.handler);
    peripheral.Clear();
    return names;
  };

  // The state starts out empty, so all three attributes are new and go out in the order they were
  // added, ahead of the rectangle.
  auto* first = new GGraphicBundle;
  first->SetPen(new GPen(1, nullptr));
  first->SetBrush(new GNoBrush);
  first->SetFillMode(new GFillMode(0));
  send(first);
  EXPECT_EQ(handlers(), (std::vector<std::string>{"HandlePen", "HandleNoBrush", "HandleFillMode",
                                                  "HandleRectangle"}));

  // The base handlers leave the flags set; clear them as a back end would.
  GState* state = peripheral.GetState(244);
  // Without this the first three attributes would still be pending, and the next send would repeat
  // them.
  state->ClearAllPending();

  auto* second = new GGraphicBundle;
  second->SetPen(new GPen(1, nullptr));   // equal: nothing to send
  second->SetBrush(new GNoBrush);         // equal
  second->SetFillMode(new GFillMode(1));  // changed
  send(second);
  EXPECT_EQ(handlers(), (std::vector<std::string>{"HandleFillMode", "HandleRectangle"}));
  state->ClearAllPending();

  // A new transform goes first and everything held applies again after it.
  auto* third = new GGraphicBundle;
  // The pen is added before the transform and equals the one held, yet the transform goes out
  // first and the pen follows. Brush and fill mode are not in this bundle at all; they come from
  // the state built up by the first two sends.
  third->SetPen(new GPen(1, nullptr));
  third->Add(new GTransformAttribute(90, 0, 0, 1, 1, 103));
  send(third);
  EXPECT_EQ(handlers(), (std::vector<std::string>{"HandleTransformAttribute", "HandlePen",
                                                  "HandleNoBrush", "HandleFillMode",
                                                  "HandleRectangle"}));
  state->ClearAllPending();

  // The same transform again is not pending: nothing is applied.
  auto* fourth = new GGraphicBundle;
  fourth->Add(new GTransformAttribute(90, 0, 0, 1, 1, 103));
  send(fourth);
  EXPECT_EQ(handlers(), (std::vector<std::string>{"HandleRectangle"}));
}

// ------------------------------------------------------------ point lists

TEST(PointLists, ConstructionRules) {
  const GPolygonGraphic triangle(GPointArray(kTriangle, 3), nullptr);
  ASSERT_EQ(triangle.GetPointCount(), 4u);
  // The last point is put in front: (0, 0), (10, 0), (10, 10) becomes a list that starts and ends
  // at (10, 10).
  const GShortPoint closed[] = {{10, 10}, {0, 0}, {10, 0}, {10, 10}};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(triangle.GetPoint(i), closed[i]) << i;
  EXPECT_EQ(triangle.GetPointArray().owned, 1);
  EXPECT_EQ(triangle.GetPoint(4), GShortPoint());  // beyond the count
  EXPECT_EQ(triangle.GetPoint(UINT32_MAX), GShortPoint());

  // First and last point already agree, so nothing is added and no copy is made. Comparing the
  // pointers proves the borrowing, which means the caller's array has to outlive this polygon.
  const GPolygonGraphic already(GPointArray(closed, 4), nullptr);
  EXPECT_EQ(already.GetPointCount(), 4u);
  EXPECT_EQ(already.GetPointArray().points, closed);  // borrowed as given

  const GPolygonGraphic empty(GPointArray(nullptr, 0), nullptr);
  EXPECT_EQ(empty.GetPointCount(), 0u);
  EXPECT_EQ(empty.GetBounds(), GRect());

  // The first point becomes the start point and the other six make two curves of three points
  // each, so 7 points give a count of 6.
  const GShortPoint seven[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
  const GPolyBezierGraphic bezier(GPointArray(seven, 7), nullptr);
  EXPECT_EQ(bezier.GetStartPoint(), GShortPoint(1, 1));
  EXPECT_EQ(bezier.GetPointCount(), 6u);
  EXPECT_EQ(bezier.GetBezierCount(), 2u);
  const GPolyBezierGraphic none(GPointArray(), nullptr);
  EXPECT_EQ(none.GetPointCount(), 0u);

  const GRectangleGraphic rectangle(GRect(5, 6, 20, 30), nullptr);
  EXPECT_EQ(rectangle.GetBounds(), GRect(5, 6, 20, 30));

  // Closing gives (20, 30), (10, 10), (20, 30), whose own extent is (10, 10, 20, 30); the unset
  // start point pulls left and top down to 0.
  const GShortPoint two[] = {{10, 10}, {20, 30}};
  GPolygonGraphic line(GPointArray(two, 2), nullptr);
  EXPECT_EQ(line.GetBounds(), GRect(0, 0, 20, 30));  // the start point (0, 0) counts
}

TEST(PointLists, OwnedCopiesOutliveTheCallersArray) {
  // The list is closed already, so the polygon borrows it instead of building its own. That is the
  // case in which a later change to the caller's array could reach the graphic.
  std::vector<GShortPoint> caller = {{1, 2}, {3, 4}, {1, 2}};
  GPolygonGraphic polygon(GPointArray(caller.data(), 3), nullptr);
  const std::unique_ptr<GPolygonGraphic> copy(static_cast<GPolygonGraphic*>(polygon.Clone()));
  polygon.OwnData();
  copy->OwnData();
  // Assigning the same number of points reuses the vector's storage, so the old memory really is
  // overwritten. A graphic still pointing there would read (9, 9).
  caller.assign(3, GShortPoint(9, 9));
  EXPECT_EQ(polygon.GetPoint(1), GShortPoint(3, 4));
  EXPECT_EQ(copy->GetPoint(1), GShortPoint(3, 4));
}

// ------------------------------------------------------- paths, composites

TEST(Paths, BoundsAndChildren) {
  const GCountedPtr path(Path());
  // Left -5 and bottom 20 come from the nested polygon, top 0 and right 10 from the rectangle.
  EXPECT_EQ(static_cast<GPathGraphic*>(path.Get())->GetBounds(), GRect(-5, 0, 10, 20));
  // A path is of the composite kind 607 but answers false here, unlike the plain composite below,
  // so the kind cannot stand in for this question.
  EXPECT_FALSE(path->IsComposite());
  EXPECT_EQ(GPathGraphic().GetBounds(), GRect());

  GGraphicComposite composite;
  composite.Add(new GPageEnd);  // not a graphic: deleted
  EXPECT_EQ(composite.GetChildCount(), 0u);
  composite.Add(new GRectangleGraphic(GRect(), nullptr));
  EXPECT_EQ(composite.GetChildCount(), 1u);
  EXPECT_TRUE(composite.IsComposite());

  GRectangleGraphic graphic(GRect(), nullptr);
  graphic.AdoptState(new GState(244));  // not a bundle: refused
  EXPECT_EQ(graphic.GetState(), nullptr);
  auto* bundle = new GGraphicBundle;
  // Adoption puts the key back to 244. A bundle left under key 5 would not match the peripheral
  // state it is meant to merge into.
  bundle->SetKey(5);
  graphic.AdoptState(bundle);
  EXPECT_EQ(graphic.GetBundle(), bundle);
  EXPECT_EQ(bundle->GetKey(), 244u);
}

// -------------------------------------------------------------------- clips

TEST(Clips, RectangleListsGrowAndBound) {
  GClipToRectangle clip(GRect(0, 0, 10, 10), 0, 0, 177);
  EXPECT_EQ(clip.GetRectangles().Capacity(), 1u);
  // The first of these appends grows the list from 1 to 65 and the other 63 fill it exactly; the
  // next one after the loop forces the step to 129.
  for (int16_t i = 0; i < 64; ++i) clip.MutableRectangles().Append(GRect(5, -5, 20, 8));
  EXPECT_EQ(clip.GetRectangles().Capacity(), 65u);
  EXPECT_EQ(clip.GetCount(), 65u);
  clip.MutableRectangles().Append(GRect());
  EXPECT_EQ(clip.GetRectangles().Capacity(), 129u);
  GRect bounds;
  ASSERT_TRUE(clip.GetBounds(bounds));
  // Left 0 and bottom 10 come from the first rectangle, top -5 and right 20 from the repeated one.
  // The zero rectangle lies inside and changes nothing.
  EXPECT_EQ(bounds, GRect(0, -5, 20, 10));
  // An index equal to the count is one past the end and gives the zero rectangle.
  EXPECT_EQ(clip.GetRectangle(clip.GetCount()), GRect());
  EXPECT_EQ(clip.MutableRectangles().RemoveAll(GRect(5, -5, 20, 8)), 64u);
  // After the 64 equal entries go, the first rectangle and the zero one remain in their old order,
  // which puts the zero one at index 1.
  EXPECT_EQ(clip.GetRectangles().IndexOf(GRect()), 1);

  GClipToRectangle empty;
  EXPECT_FALSE(empty.GetBounds(bounds));  // no index error, no bounds
  GClipToPage page;
  EXPECT_EQ(page.GetKey(), 177u);
  EXPECT_EQ(page.GetRule(), 1);
  EXPECT_EQ(page.GetRegion(), 0);
}

// Maps the clip's bounds back through the scaling to the part of the source that is needed, and
// returns both rectangles. The result is 1 when they can be used as they are and 0 when whole
// source pixels reach past the clip.
TEST(Clips, ClipRectanglesNarrowsTheSource) {
  struct Case {
    const char* what;
    GRect source, destination;
    std::function<GClip*()> clip;
    GRect outSource, outDestination;
    int32_t result;
  };
  const GRect s(0, 0, 100, 100), d(0, 0, 200, 200);
  // With a scale of 2, a clip at 101 falls at source 50.5, is rounded out to 51 and lands at 102,
  // past the clip, hence 0. In the moved row, 150 is 100 into the destination, so 50 into the
  // source: 10 + 50 = 60. An outside region, a page clip and an empty list leave both rectangles
  // whole.
  const Case cases[] = {
      {"exact half", s, d, [] { return new GClipToSingleRectangle(GRect(0, 0, 100, 200), 0, 0); },
       GRect(0, 0, 50, 100), GRect(0, 0, 100, 200), 1},
      {"widened", s, d, [] { return new GClipToSingleRectangle(GRect(0, 0, 101, 200), 0, 0); },
       GRect(0, 0, 51, 100), GRect(0, 0, 102, 200), 0},
      {"containing", s, d, [] { return new GClipToSingleRectangle(GRect(-5, -5, 300, 300), 0, 0); }, s, d, 1},
      {"outside region", s, d, [] { return new GClipToSingleRectangle(GRect(0, 0, 10, 10), 1, 0); }, s, d, 1},
      {"disjoint", s, d, [] { return new GClipToSingleRectangle(GRect(300, 300, 400, 400), 0, 0); },
       GRect(), GRect(), 1},
      {"no clip", s, d, [] { return nullptr; }, s, d, 1},
      {"empty source", GRect(5, 5, 5, 9), d, [] { return nullptr; }, GRect(), GRect(), 1},
      {"page clip has no bounds", s, d, [] { return new GClipToPage(177); }, s, d, 1},
      {"moved source", GRect(10, 20, 110, 120), GRect(50, 50, 250, 250),
       [] { return new GClipToRectangle(GRect(150, 50, 250, 150), 0, 0); }, GRect(60, 20, 110, 70),
       GRect(150, 50, 250, 150), 1},
      {"empty list", s, d, [] { return new GClipToRectangle; }, s, d, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GRasterGraphic raster(GBitmap(), nullptr, c.source, c.destination, GBitmap());
    const std::unique_ptr<GClip> clip(c.clip());
    // Preset to a value no row expects, so an output left untouched is caught even where zeros are
    // the right answer.
    GRect outS(1, 1, 1, 1), outD(1, 1, 1, 1);
    EXPECT_EQ(raster.ClipRectangles(clip.get(), outS, outD), c.result);
    EXPECT_EQ(outS, c.outSource);
    EXPECT_EQ(outD, c.outDestination);
  }
}

// ------------------------------------------------------------ ownership

TEST(Ownership, CopiesAndStoredSharing) {
  {
    GClipToPath first(Path(), 0, 0, 177);
    const std::unique_ptr<GClipToPath> copy(static_cast<GClipToPath*>(first.Clone()));
    // The copy must own a separate path, since both clips delete theirs; equality is then by
    // content, not by pointer.
    EXPECT_NE(copy->GetPath(), first.GetPath());
    EXPECT_TRUE(copy->IsEqualTo(&first));
  }
  {
    auto* dashed = Dashed({5, 6});
    const std::unique_ptr<GDashedPen> copy(static_cast<GDashedPen*>(dashed->Clone()));
    // The original goes first, so the read below works only if the clone made its own array of
    // dashes.
    delete dashed;
    EXPECT_EQ(copy->GetDashes()[1], 6);
  }
  // Two handles on one image restore as two handles on one restored image.
  const GBitmap image = SmallImage();
  const GCountedPtr raster(new GRasterGraphic(image, nullptr, GRect(0, 0, 2, 2), GRect(0, 0, 2, 2), image));
  // Sharing has to survive in each stored form, so the whole check repeats for all of them.
  for (zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    const std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(*raster.Get(), form), form));
    auto* copy = dynamic_cast<GRasterGraphic*>(back.get());
    ASSERT_NE(copy, nullptr);
    // Compares the image pointers, because two separate images with equal pixels would pass a
    // comparison by content and still have lost the sharing.
    EXPECT_EQ(copy->GetBitmap().GetImp(), copy->GetMask().GetImp());
    EXPECT_EQ(copy->GetBitmap().GetImp()->GetUseCount(), 2 + 1);  // two members and the copy
  }
}

}  // namespace graphics_test
}  // namespace
