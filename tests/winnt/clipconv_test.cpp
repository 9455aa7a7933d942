// Engine clips as rectangle lists (with and without the limit of 100) and
// as one outline, checked against the region the engine fills from it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "jobstream/bundle.h"
#include "platform/engine/engobj.h"
#include "winnt/clipconv.h"

namespace {
namespace clipconv_test {

// A row of n disjoint 2 x 2 rectangles.
std::vector<RECTL> Row(int n) {
  // Steps of 3 with a width of 2 leave an empty column between neighbours, so no two rectangles
  // can merge and the count stays n. The tops cycle through 0 to 4: the first two are (0, 0, 2, 2)
  // and (3, 1, 5, 3).
  std::vector<RECTL> r;
  for (int i = 0; i < n; ++i) r.push_back(RECTL{i * 3, i % 5, i * 3 + 2, i % 5 + 2});
  return r;
}

// Owns the engine clip for the length of a test; the pointer from co() is good only while this
// object lives.
struct Clip {
  ZKEngClip* c;
  explicit Clip(const std::vector<RECTL>& rects) : c(zkeng::CreateRectClip(rects)) {}
  ~Clip() { EngDeleteClip(&c->co); }
  CLIPOBJ* co() { return &c->co; }
};

// The limit is inclusive: 100 rectangles pass a limit of 100, while 101 give null. A limit of 0
// means no limit. The listed rectangles must come back in the order they were given.
TEST(ClipConversion, RectangleLists) {
  struct Case {
    const char* what;
    int count;
    ULONG limit;
    bool listed;
  };
  const Case cases[] = {
      {"one", 1, 100, true},          {"three", 3, 100, true},
      {"a hundred", 100, 100, true},  {"101 past the limit", 101, 100, false},
      {"101 without limit", 101, 0, true}, {"250 without limit", 250, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RECTL> rects = Row(c.count);
    Clip clip(rects);
    std::unique_ptr<GClipToRectangle> attribute(MakeRectangleListClip(clip.co(), c.limit));
    ASSERT_EQ(attribute != nullptr, c.listed);
    if (!attribute) continue;
    EXPECT_EQ(attribute->GetKey(), GGraphicBundle::kClipKey);
    ASSERT_EQ(attribute->GetCount(), static_cast<uint32_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(attribute->GetRectangle(i),
                GRect(static_cast<int16_t>(rects[i].left), static_cast<int16_t>(rects[i].top),
                      static_cast<int16_t>(rects[i].right), static_cast<int16_t>(rects[i].bottom)))
          << i;
    }
  }
}

// Corners are put in order and each coordinate is held to the 16-bit range, so 70000 becomes 32767
// and -100000 becomes -32768 instead of wrapping round.
TEST(ClipConversion, ShortRectangles) {
  struct Case {
    RECTL in;
    GRect out;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, GRect(1, 2, 3, 4)},
      {{30, 40, 10, 20}, GRect(10, 20, 30, 40)},
      {{-100000, 5, 70000, 40000}, GRect(-32768, 5, 32767, 32767)},
  };
  for (const Case& c : cases) EXPECT_EQ(ToShortRect(c.in), c.out);
}

// Sixteen units make one pixel and fractions round down, not towards zero: 15 gives 0, but -1
// gives -1 and -17 gives -2. Values beyond 16 bits stop at the ends of the range.
TEST(ClipConversion, FixedPointToPixels) {
  struct Case {
    FIX in;
    int16_t out;
  };
  const Case cases[] = {{0, 0},          {15, 0},          {16, 1},         {-1, -1},
                        {-16, -1},       {-17, -2},        {32767 * 16, 32767}, {32768 * 16, 32767},
                        {-32768 * 16, -32768}, {-32769 * 16, -32768}, {0x7FFFFFFF, 32767}};
  for (const Case& c : cases) EXPECT_EQ(FixToPixel(c.in), c.out) << c.in;
  // The corners arrive swapped and with fractions: 50 * 16 + 8 is 50.5 pixels and becomes 50, -3
  // becomes -1, and then each pair is sorted.
  EXPECT_EQ(BoundsToRect(RECTFX{40 * 16, 50 * 16 + 8, 10 * 16, -3}), GRect(10, -1, 40, 50));
}

using Pixels = std::set<std::pair<LONG, LONG>>;

// Right and bottom edges are exclusive, as in the engine. Being a set, the result does not depend
// on how an area is divided into rectangles, so two different divisions of one shape compare
// equal.
Pixels Cover(const std::vector<RECTL>& rects) {
  Pixels p;
  for (const RECTL& r : rects) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x) p.insert({x, y});
    }
  }
  return p;
}

// What the engine fills of the outline.
Pixels Filled(GPathSource& outline) {
  ZKEngClip* region = zkeng::CreatePathClip(outline.GetEnginePath(), FP_WINDINGMODE,
                                            RECTL{-50, -50, 1000, 1000});
  // Enumeration has to be started before the first CLIPOBJ_bEnum call.
  CLIPOBJ_cEnumStart(&region->co, FALSE, CT_RECTANGLES, CD_ANY, 0);
  std::vector<RECTL> rects;
  bool more = true;
  while (more) {
    // The layout the engine writes: a count followed by the rectangles, at most 8 per call here.
    struct {
      ULONG c;
      RECTL r[8];
    } b{};
    more = CLIPOBJ_bEnum(&region->co, sizeof b, &b.c);
    // Added before the loop tests more, because the call that returns false can still deliver the
    // last rectangles.
    rects.insert(rects.end(), b.r, b.r + b.c);
  }
  // A clip that is not complex may enumerate nothing; its area is then simply its bounds.
  if (region->co.iDComplexity != DC_COMPLEX && rects.empty()) rects.push_back(region->co.rclBounds);
  EngDeleteClip(&region->co);
  return Cover(rects);
}

// Rows one pixel high and 4 wide, shifted by 2 on every other row, so neighbours share two columns
// and each row has its own left and right edge. That costs 4 points a row: 800 for 200 rows, 1200
// for 300.
std::vector<RECTL> ZigZag(int n) {
  std::vector<RECTL> r;
  for (int i = 0; i < n; ++i) r.push_back(RECTL{(i % 2) * 2, i, 4 + (i % 2) * 2, i + 1});
  return r;
}

// An outline needs one rectangle per row, each touching the next and sharing some columns with it.
// Rectangles that meet at (10, 10) only share a corner, and a gap of one row breaks the chain;
// both give null.
TEST(ClipConversion, PolygonOfStackedRectangles) {
  struct Case {
    const char* what;
    std::vector<RECTL> rects;
    bool outlined;
  };
  const Case cases[] = {
      {"one", {{10, 20, 30, 40}}, true},
      {"same width twice", {{0, 0, 10, 10}, {0, 10, 10, 20}}, true},
      {"stair", {{0, 0, 10, 10}, {5, 10, 20, 20}}, true},
      {"narrowing both sides", {{0, 0, 30, 5}, {10, 5, 20, 9}, {0, 9, 30, 12}}, true},
      {"a gap between rows", {{0, 0, 10, 10}, {0, 11, 10, 20}}, false},
      {"touching corners only", {{0, 0, 10, 10}, {10, 10, 20, 20}}, false},
      {"two on one row", {{0, 0, 5, 5}, {10, 0, 15, 5}}, false},
      {"nothing", {}, false},
      {"zigzag of 200", ZigZag(200), true},
      {"zigzag of 300 needs too many points", ZigZag(300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clip clip(c.rects);
    std::unique_ptr<GPathSource> outline = ClipToPolygon(clip.co());
    ASSERT_EQ(outline != nullptr, c.outlined);
    if (!outline) continue;
    ASSERT_EQ(outline->Records().size(), 1u);
    EXPECT_EQ(outline->Records()[0].flags & PD_CLOSEFIGURE, PD_CLOSEFIGURE);
    // It starts at the bottom of the left side.
    const POINTFIX start = outline->Records()[0].points[0];
    EXPECT_EQ(start.x, c.rects.back().left * 16);
    EXPECT_EQ(start.y, c.rects.back().bottom * 16);
    // The real check: the engine fills the outline, and the pixels must be those of the original
    // rectangles.
    EXPECT_EQ(Filled(*outline), Cover(c.rects));
  }
}

// The outline climbs the left side from the bottom, crosses the top and comes down the right side.
// The step at y = 10 yields two points on each side: (5, 10), (0, 10) and (10, 10), (20, 10). The
// edge from (20, 20) back to the start is not listed, since the figure is closed.
TEST(ClipConversion, PolygonPointsInOrder) {
  Clip clip({{0, 0, 10, 10}, {5, 10, 20, 20}});
  std::unique_ptr<GPathSource> outline = ClipToPolygon(clip.co());
  ASSERT_TRUE(outline);
  const std::vector<std::pair<LONG, LONG>> expected = {{5, 20}, {5, 10},  {0, 10},  {0, 0},
                                                       {10, 0}, {10, 10}, {20, 10}, {20, 20}};
  std::vector<std::pair<LONG, LONG>> got;
  for (const POINTFIX& p : outline->Records()[0].points) got.emplace_back(p.x / 16, p.y / 16);
  EXPECT_EQ(got, expected);
}

}  // namespace clipconv_test
}  // namespace

namespace {
namespace clipconv_test {

POINTFIX Px(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }

// An engine path of one poly-line (closed when asked).
PATHOBJ* Lines(const std::vector<POINTFIX>& points, bool close) {
  PATHOBJ* p = EngCreatePath();
  // The first point only sets the position, so the list must not be empty.
  PATHOBJ_bMoveTo(p, points[0]);
  std::vector<POINTFIX> rest(points.begin() + 1, points.end());
  if (!rest.empty()) PATHOBJ_bPolyLineTo(p, rest.data(), static_cast<ULONG>(rest.size()));
  if (close) PATHOBJ_bCloseFigure(p);
  return p;
}

using Piece = std::pair<std::pair<FIX, FIX>, std::pair<FIX, FIX>>;

// A piece ends on the last pixel inside its window, as the right edge is exclusive: the window
// from 10 to 20 gives 160 to 304, which is 19 * 16. On the diagonal, x = 19 gives y = 9.5, kept as
// 152. The far window at 200 adds no piece.
TEST(ClipConversion, VisiblePiecesOfLines) {
  struct Case {
    const char* what;
    std::vector<POINTFIX> line;
    std::vector<RECTL> clip;
    std::vector<Piece> pieces;  // none: left to the engine
  };
  const Case cases[] = {
      {"across two windows",
       {Px(0, 5), Px(100, 5)},
       {{10, 0, 20, 10}, {50, 0, 60, 10}},
       {{{160, 80}, {304, 80}}, {{800, 80}, {944, 80}}}},
      {"diagonal, cut on its longer axis", {Px(0, 0), Px(40, 20)}, {{0, 0, 20, 100}, {200, 200, 210, 210}},
       {{{0, 0}, {304, 152}}}},
      {"hidden", {Px(0, 0), Px(10, 0)}, {{0, 50, 10, 60}, {20, 50, 30, 60}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clip clip(c.clip);
    GPathSource path(Lines(c.line, false), true);
    LINEATTRS cosmetic{};
    std::unique_ptr<GPathSource> own = ClipLinesToPath(path, clip.co(), nullptr, &cosmetic);
    ASSERT_EQ(own != nullptr, !c.pieces.empty());
    if (!own) continue;
    std::vector<Piece> got;
    for (const GPathSource::Record& r : own->Records()) {
      ASSERT_EQ(r.points.size(), 2u);
      // Each piece must start its own sub-path, or the engine would draw a line across the gap
      // between two windows.
      EXPECT_TRUE(r.flags & PD_BEGINSUBPATH);
      got.push_back({{r.points[0].x, r.points[0].y}, {r.points[1].x, r.points[1].y}});
    }
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(ClipConversion, CurvesAndWideLinesAreLeftToTheEngine) {
  Clip clip({{0, 0, 10, 10}, {20, 0, 30, 10}});
  PATHOBJ* curve = EngCreatePath();
  PATHOBJ_bMoveTo(curve, Px(0, 0));
  POINTFIX c[] = {Px(5, 5), Px(10, 5), Px(25, 0)};
  PATHOBJ_bPolyBezierTo(curve, c, 3);
  GPathSource curved(curve, true);
  LINEATTRS attrs{};
  EXPECT_EQ(ClipLinesToPath(curved, clip.co(), nullptr, &attrs), nullptr);
  GPathSource straight(Lines({Px(0, 5), Px(30, 5)}, false), true);
  // The same path, clip and attributes are used three lines on with the flag cleared, so the flag
  // alone decides the refusal.
  attrs.fl = LA_GEOMETRIC;
  EXPECT_EQ(ClipLinesToPath(straight, clip.co(), nullptr, &attrs), nullptr);
  attrs.fl = 0;
  EXPECT_NE(ClipLinesToPath(straight, clip.co(), nullptr, &attrs), nullptr);
}

// Any starting corner and either direction will do, and the result is always in pixels with its
// edges in order. Four points need the figure closed; a fifth is allowed only if it repeats the
// first. The rotated square shows that the edges themselves are tested, not just the bounds.
TEST(ClipConversion, RectanglePaths) {
  struct Case {
    const char* what;
    std::vector<POINTFIX> points;
    bool close;
    bool rectangle;
  };
  const Case cases[] = {
      {"down first", {Px(10, 20), Px(10, 40), Px(30, 40), Px(30, 20)}, true, true},
      {"across first", {Px(30, 40), Px(10, 40), Px(10, 20), Px(30, 20)}, true, true},
      {"fifth point closes", {Px(10, 20), Px(30, 20), Px(30, 40), Px(10, 40), Px(10, 20)}, true, true},
      {"fifth point elsewhere", {Px(10, 20), Px(30, 20), Px(30, 40), Px(10, 40), Px(11, 20)}, true, false},
      {"not closed", {Px(10, 20), Px(30, 20), Px(30, 40), Px(10, 40)}, false, false},
      {"rotated square", {Px(20, 10), Px(30, 20), Px(20, 30), Px(10, 20)}, true, false},
      {"three points", {Px(10, 20), Px(30, 20), Px(30, 40)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GPathSource path(Lines(c.points, c.close), true);
    RECTL r{};
    ASSERT_EQ(RectangleOfPath(path, r), c.rectangle);
    if (!c.rectangle) continue;
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 40);
  }
  // Two sub-paths are not one rectangle.
  PATHOBJ* two = Lines({Px(0, 0), Px(0, 5), Px(5, 5), Px(5, 0)}, true);
  // Moving away starts a second sub-path; the first four points alone would pass as a rectangle.
  PATHOBJ_bMoveTo(two, Px(50, 50));
  POINTFIX more[] = {Px(60, 50), Px(60, 60)};
  PATHOBJ_bPolyLineTo(two, more, 2);
  GPathSource twoPaths(two, true);
  RECTL r{};
  EXPECT_FALSE(RectangleOfPath(twoPaths, r));
}

}  // namespace clipconv_test
}  // namespace
