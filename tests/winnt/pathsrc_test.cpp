// The driver's own paths enumerate as the engine enumerates the same
// figures, and views of engine paths read (and, when owning, free) them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/engine/ddi.h"
#include "rw/rwerr.h"
#include "winnt/pathsrc.h"

namespace {
namespace pathsrc_test {

// Builds the same figures on a driver-owned path and on an engine path, then checks that both give
// identical enumeration records, curve flag and bounds. Read drains a path into plain records, so
// that whole vectors can be compared. Two smaller tests cover refused or extreme input and who
// frees an engine path. Coordinates are written in whole pixels and turned into 28.4 fixed point
// here: Fix(3, 4) is {48, 64}.
POINTFIX Fix(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }

struct Rec {
  FLONG flags;
  std::vector<std::pair<FIX, FIX>> points;
  // Flags take part in the comparison, so equal points in differently split or marked records
  // count as a difference.
  bool operator==(const Rec&) const = default;
};

// Restarts the enumeration first, so a path can be read again. An enumeration that does not end is
// cut off after 100 records instead of hanging the test.
std::vector<Rec> Read(GPathSource& path) {
  std::vector<Rec> out;
  path.EnumStart();
  PATHDATA data{};
  bool more = true;
  for (int guard = 0; more && guard < 100; ++guard) {
    // Next says whether more records follow, so the record that arrives with false is still real
    // and is kept.
    more = path.Next(data);
    Rec r{data.flags, {}};
    // Points are copied out because the next call overwrites data together with its pointer.
    for (ULONG i = 0; i < data.count; ++i) r.points.emplace_back(data.pptfx[i].x, data.pptfx[i].y);
    out.push_back(r);
  }
  return out;
}

// One figure drawn both ways: on the own path and on an engine path.
struct Step {
  // Move reads one point, Curves takes three for each curve after the current point, and Close
  // reads none.
  enum { Move, Lines, Curves, Close } op;
  std::vector<POINTFIX> points;
};

TEST(PathSource, OwnPathsEnumerateAsTheEngine) {
  const std::vector<Step> tri = {{Step::Move, {Fix(0, 0)}},
                                 {Step::Lines, {Fix(10, 0), Fix(10, 10)}},
                                 {Step::Close, {}}};
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"closed triangle", tri},
      {"open poly-line", {{Step::Move, {Fix(1, 2)}}, {Step::Lines, {Fix(3, 4), Fix(-5, 6)}}}},
      {"curve first", {{Step::Move, {Fix(0, 0)}}, {Step::Curves, {Fix(1, 1), Fix(2, 2), Fix(3, 0)}}}},
      {"lines then curves then lines, closed",
       {{Step::Move, {Fix(0, 0)}},
        {Step::Lines, {Fix(5, 0)}},
        {Step::Curves, {Fix(6, 1), Fix(6, 2), Fix(5, 3)}},
        {Step::Lines, {Fix(0, 3)}},
        {Step::Close, {}}}},
      {"two sub-paths, one point alone",
       {{Step::Move, {Fix(7, 7)}},
        {Step::Move, {Fix(0, 0)}},
        {Step::Lines, {Fix(4, 0), Fix(4, 4)}},
        {Step::Close, {}},
        {Step::Move, {Fix(-100, 900)}},
        {Step::Lines, {Fix(-90, 910)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GPathSource own;
    PATHOBJ* engine = EngCreatePath();
    for (const Step& s : c.steps) {
      std::vector<POINTFIX> p = s.points;
      switch (s.op) {
        case Step::Move:
          own.StartSubPath(p[0]);
          ASSERT_TRUE(PATHOBJ_bMoveTo(engine, p[0]));
          break;
        case Step::Lines:
          ASSERT_TRUE(own.AddLines(p.data(), static_cast<uint32_t>(p.size())));
          ASSERT_TRUE(PATHOBJ_bPolyLineTo(engine, p.data(), static_cast<ULONG>(p.size())));
          break;
        case Step::Curves:
          ASSERT_TRUE(own.AddBeziers(p.data(), static_cast<uint32_t>(p.size())));
          ASSERT_TRUE(PATHOBJ_bPolyBezierTo(engine, p.data(), static_cast<ULONG>(p.size())));
          break;
        case Step::Close:
          own.CloseFigure();
          ASSERT_TRUE(PATHOBJ_bCloseFigure(engine));
          break;
      }
    }
    // true hands the engine path to the view, which frees it at the end of this round, so no
    // EngDeletePath follows.
    GPathSource view(engine, true);
    EXPECT_TRUE(view.IsEnginePath());
    EXPECT_FALSE(own.IsEnginePath());
    const std::vector<Rec> expected = Read(view);
    EXPECT_EQ(Read(own), expected);
    EXPECT_EQ(own.GetFlags() & PO_BEZIERS, view.GetFlags() & PO_BEZIERS);
    RECTFX a, b;
    own.GetBounds(a);
    view.GetBounds(b);
    EXPECT_EQ(a.xLeft, b.xLeft);
    EXPECT_EQ(a.yTop, b.yTop);
    EXPECT_EQ(a.xRight, b.xRight);
    EXPECT_EQ(a.yBottom, b.yBottom);
    // Handed to the engine, the own path is the same figure again.
    PATHOBJ* copy = own.GetEnginePath();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(own.GetEnginePath(), copy);
    // false leaves the copy with own, which still hands out this same pointer.
    GPathSource copyView(copy, false);
    EXPECT_EQ(Read(copyView), expected);
  }
}

TEST(PathSource, OwnPathEdges) {
  GPathSource empty;
  const std::vector<Rec> none = Read(empty);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].points.empty());
  // Non-zero start values prove that the zeros below are written by GetBounds.
  RECTFX b{1, 1, 1, 1};
  empty.GetBounds(b);
  EXPECT_EQ(b.xLeft | b.yTop | b.xRight | b.yBottom, 0);

  GPathSource p;
  const POINTFIX curve[] = {Fix(0, 0), Fix(1, 1), Fix(2, 2)};
  EXPECT_FALSE(p.AddBeziers(curve, 2));  // not a whole curve from the start point
  EXPECT_FALSE(p.AddLines(nullptr, 3));
  // Points without a sub-path begin one at the first of them.
  const POINTFIX line[] = {Fix(3, 3), Fix(4, 3)};
  ASSERT_TRUE(p.AddLines(line, 2));
  // There is a current point now, but two points are still not a multiple of three.
  EXPECT_FALSE(p.AddBeziers(curve, 2));
  const std::vector<Rec> r = Read(p);
  // The refused calls before and after AddLines left nothing behind: one record with the two line
  // points.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, PD_BEGINSUBPATH | PD_ENDSUBPATH);
  EXPECT_EQ(r[0].points.size(), 2u);
  // Large coordinates keep their values.
  GPathSource far;
  far.StartSubPath(POINTFIX{-0x7FFFFFF0, 0x7FFFFFF0});
  far.GetBounds(b);
  EXPECT_EQ(b.xLeft, -0x7FFFFFF0);
  EXPECT_EQ(b.yBottom, 0x7FFFFFF0);
  // An own path has no clip lines.
  CLIPLINE cl{};
  // Preset to 9 so that the zero count must come from the call.
  cl.c = 9;
  EXPECT_FALSE(far.EnumClipLines(sizeof cl, &cl));
  EXPECT_EQ(cl.c, 0u);
}

TEST(PathSource, OwningViewFreesTheEnginePath) {
  PATHOBJ* kept = EngCreatePath();
  PATHOBJ* owned = EngCreatePath();
  ASSERT_TRUE(PATHOBJ_bMoveTo(kept, Fix(1, 1)));
  { GPathSource view(kept, false); }
  { GPathSource view(owned, true); }
  PATHDATA data;
  PATHOBJ_vEnumStart(kept);
  PATHOBJ_bEnum(kept, &data);
  EXPECT_EQ(data.count, 1u);
  // Taken before the refused call, so that the refusal must also show up as a newly counted input
  // error.
  const uint32_t errors = RWInputErrorCount();
  EXPECT_FALSE(PATHOBJ_bEnum(owned, &data));  // gone: refused
  EXPECT_GT(RWInputErrorCount(), errors);
  // The view did not own this path, so the test has to delete it.
  EngDeletePath(kept);
}

}  // namespace pathsrc_test
}  // namespace
